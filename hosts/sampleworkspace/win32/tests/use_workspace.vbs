' A script's view of the reference workspace: create it by ProgID, open a database, choose the
' user, read both back, and meet a refusal as a script error.
Option Explicit
Dim ws
Set ws = CreateObject("QVSampleWorkspace.Workspace")
ws.Open WScript.Arguments(0), True
ws.CurrentUser = "alice"
WScript.Echo "user=" & ws.CurrentUser
WScript.Echo "identifier=" & ws.Identifier
On Error Resume Next
ws.CurrentUser = "d'Arcy"
WScript.Echo "refused=" & Hex(Err.Number) & " " & Err.Description
Err.Clear
ws.Open WScript.Arguments(0) & ".missing"
WScript.Echo "missing=" & Hex(Err.Number)
On Error GoTo 0
WScript.Echo "user=" & ws.CurrentUser
