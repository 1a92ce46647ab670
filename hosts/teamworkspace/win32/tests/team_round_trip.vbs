' A script's round trip on a team workspace with the registered classes: two users, each with a
' workspace object of their own on one server database, and the component between them.
' Arguments: alice's address, bob's address, the file to add, a folder for the old versions.
Option Explicit
Dim fso, alice, bob, main, OID, path, f
Set fso = CreateObject("Scripting.FileSystemObject")
Set alice = CreateObject("QVTeamWorkspace.Workspace")
alice.Open WScript.Arguments(0)
alice.CurrentUser = "alice"
Set bob = CreateObject("QVTeamWorkspace.Workspace")
bob.Open WScript.Arguments(1)
bob.CurrentUser = "bob"
WScript.Echo "server=" & bob.Server
Set main = CreateObject("QVCFileSvcs.Main")

OID = main.AddFile(WScript.Arguments(2), False, alice)
WScript.Echo "added=" & OID
path = main.CheckoutFile(OID, alice)
Set f = fso.OpenTextFile(path, 8)
f.WriteLine "edited by alice"
f.Close
WScript.Echo "holder=" & main.FileSummary(OID, bob).CheckoutOwner

On Error Resume Next
main.CheckoutFile OID, bob
WScript.Echo "refused=" & Hex(Err.Number) & " " & Err.Description
Err.Clear
bob.SaveVersion OID, 7, WScript.Arguments(3) & "\none.txt"
WScript.Echo "no version=" & Hex(Err.Number) & " " & Err.Description
Err.Clear
On Error GoTo 0

main.CheckinFile OID, alice
WScript.Echo "holder=" & main.FileSummary(OID, bob).CheckoutOwner
WScript.Echo "versions=" & bob.VersionCount(OID)
bob.SaveVersion OID, 1, WScript.Arguments(3) & "\v1.txt"
bob.SaveVersion OID, 2, WScript.Arguments(3) & "\v2.txt"
path = main.CheckoutFile(OID, bob)
WScript.Echo "bob holds=" & main.IsFileCheckedOutToMe(OID, "", bob)
main.UndoCheckout OID, bob
WScript.Echo "done"
