// The same classes from JScript: open a team workspace and read what the VBScript stored.
// Arguments: bob's address, the OID.
var ws = new ActiveXObject("QVTeamWorkspace.Workspace");
ws.Open(WScript.Arguments(0));
ws.CurrentUser = "bob";
var main = new ActiveXObject("QVCFileSvcs.Main");
WScript.Echo("versions=" + ws.VersionCount(parseInt(WScript.Arguments(1), 10)));
// escape(): the console's code page need not hold the name's letters.
WScript.Echo("name=" + escape(main.FileSummary(parseInt(WScript.Arguments(1), 10), ws).Filename));
