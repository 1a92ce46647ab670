' A host script's round trip through the reference workspace, everything late-bound by name: add a
' local file, check it out, edit and check it in, fetch it into another folder, read its summary,
' and meet another user's refused checkout as a script error.
' Arguments: <workspace database> <work folder>. Prints one "name=value" line per observation.
Option Explicit

Const ReadOnly = 1
Dim fso, ws, ws2, main, work, source, copy, fetchedFolder, fetched, OID, code, reason, text

Function ReadAll(path)
  Dim stream
  Set stream = fso.OpenTextFile(path, 1)
  ReadAll = stream.ReadAll
  stream.Close
End Function

Sub WriteAll(path, contents)
  Dim stream
  Set stream = fso.CreateTextFile(path, True)
  stream.Write contents
  stream.Close
End Sub

Function IsReadOnly(path)
  IsReadOnly = (fso.GetFile(path).Attributes And ReadOnly) <> 0
End Function

Set fso = CreateObject("Scripting.FileSystemObject")
work = WScript.Arguments(1)
source = work & "\notes.txt"
WriteAll source, "first draft" & vbCrLf

Set ws = CreateObject("QVSampleWorkspace.Workspace")
ws.Open WScript.Arguments(0), True
ws.CurrentUser = "alice"
Set main = CreateObject("QVCFileSvcs.Main")

OID = main.AddFile(source, False, ws)
WScript.Echo "added=" & TypeName(OID) & " " & (OID > 0)

copy = main.CheckoutFile(OID, ws)
WScript.Echo "checkout name=" & fso.GetFileName(copy)
WScript.Echo "checkout contents=" & (ReadAll(copy) = "first draft" & vbCrLf)
WScript.Echo "checkout writable=" & (Not IsReadOnly(copy))

text = "second draft, edited by alice" & vbCrLf
WriteAll copy, text
main.CheckinFile OID, ws
WScript.Echo "checkin read-only=" & IsReadOnly(copy)

fetchedFolder = work & "\fetched"
fso.CreateFolder fetchedFolder
main.GetFile OID, False, fetchedFolder & "\", ws
fetched = fetchedFolder & "\notes.txt"
WScript.Echo "fetched present=" & fso.FileExists(fetched) & " " & fso.GetFolder(fetchedFolder).Files.Count
WScript.Echo "fetched matches checkin=" & (ReadAll(fetched) = text)
WScript.Echo "source unchanged=" & (ReadAll(source) = "first draft" & vbCrLf)

WScript.Echo "summary filename=" & main.FileSummary(OID, ws).Filename

' Alice holds the file again; bob, on his own object over the same database, is refused.
WScript.Echo "checkout again same path=" & (main.CheckoutFile(OID, ws) = copy)
Set ws2 = CreateObject("QVSampleWorkspace.Workspace")
ws2.Open WScript.Arguments(0), False
ws2.CurrentUser = "bob"
On Error Resume Next
Err.Clear
text = "<unset>"
text = main.CheckoutFile(OID, ws2)
code = Err.Number
reason = Err.Description
On Error GoTo 0
WScript.Echo "bob refused=" & Hex(code)
WScript.Echo "bob reason names alice=" & (InStr(reason, "alice") > 0)
WScript.Echo "bob got no path=" & (text = "<unset>")
WScript.Echo "copy still alice's=" & (ReadAll(copy) = "second draft, edited by alice" & vbCrLf)
WScript.Echo "reason: " & Replace(Replace(reason, vbCr, ""), vbLf, " ")

' The checkout tree lives outside the work folder: leave nothing behind there.
main.UndoCheckout OID, ws
fso.DeleteFolder fso.GetParentFolderName(fso.GetParentFolderName(copy)), True
WScript.Echo "done"
