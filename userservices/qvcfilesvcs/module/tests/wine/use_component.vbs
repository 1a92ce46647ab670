' A VBScript client of the component, run by cscript: objects created by ProgID, members called
' late-bound by name. Prints "ok: ..." per check and ends with exit code 1 at the first failure.
Option Explicit

Sub Check(condition, what)
  If condition Then
    WScript.Echo "ok: " & what
  Else
    WScript.Echo "FAIL: " & what
    WScript.Quit 1
  End If
End Sub

Dim main, versioned, dialog, summary, path, code

Set main = CreateObject("QVCFileSvcs.Main")
Check TypeName(main) = "IQVCFileSvcsMain", "Main by its ProgID is " & TypeName(main)
Set versioned = CreateObject("QVCFileSvcs.Main.380")
Check TypeName(versioned) = "IQVCFileSvcsMain", "Main by its versioned ProgID"
Set dialog = CreateObject("QVCFileSvcs.QVCCheckoutFolderDlg")
Check TypeName(dialog) = "IQVCCheckoutFolderDlg", "the dialog by its ProgID"

' Before any choice the selected folder is an empty text.
Check dialog.SelectedFolder = "" And VarType(dialog.SelectedFolder) = vbString, "SelectedFolder starts empty"

' No workspace: the operation answers E_INVALIDARG, which VBScript reports as its error 5.
On Error Resume Next
path = main.CheckoutFile(5, Nothing)
code = Err.Number
On Error GoTo 0
Check code = 5, "CheckoutFile without a workspace raises E_INVALIDARG (Err.Number " & code & ")"

' An object that is not a host workspace is no workspace either; names match in any case.
On Error Resume Next
main.undocheckout 5, dialog
code = Err.Number
On Error GoTo 0
Check code = 5, "UndoCheckout with a foreign object raises E_INVALIDARG (Err.Number " & code & ")"

On Error Resume Next
Set summary = main.FileSummary(1, Nothing)
code = Err.Number
On Error GoTo 0
Check code = 5, "the FileSummary property without a workspace raises E_INVALIDARG"

' A name the type library does not have.
On Error Resume Next
path = main.CheckoutFiles(5, Nothing)
code = Err.Number
On Error GoTo 0
Check code = 438, "an unknown member is refused by name (Err.Number " & code & ")"

' The summary class has no class object and no registration.
On Error Resume Next
Set summary = CreateObject("QVCFileSvcs.QVCFileSummary")
code = Err.Number
On Error GoTo 0
Check code = 429, "QVCFileSummary cannot be created by clients (Err.Number " & code & ")"

WScript.Echo "done"
