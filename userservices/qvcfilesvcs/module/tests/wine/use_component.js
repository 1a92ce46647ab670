// A JScript client of the component, run by cscript: objects created by ProgID, members called
// late-bound by name. Prints "ok: ..." per check and ends with exit code 1 at the first failure.
function check(condition, what) {
  WScript.Echo((condition ? "ok: " : "FAIL: ") + what);
  if (!condition) WScript.Quit(1);
}

function failureOf(call) {
  try {
    call();
  } catch (e) {
    return e.number >>> 0;
  }
  return 0;
}

var E_INVALIDARG = 0x80070057;
var DISP_E_TYPEMISMATCH = 0x80020005;

var main = new ActiveXObject("QVCFileSvcs.Main");
var dialog = new ActiveXObject("QVCFileSvcs.QVCCheckoutFolderDlg");
check(dialog.SelectedFolder === "", "SelectedFolder starts empty");

// JScript shows the operation's HRESULT itself.
var code = failureOf(function () { main.CheckoutFile(5, dialog); });
check(code === E_INVALIDARG, "CheckoutFile with a foreign object: 0x" + code.toString(16));
code = failureOf(function () { main.GetLatestVersion(5, main); });
check(code === E_INVALIDARG, "GetLatestVersion with Main as its workspace: 0x" + code.toString(16));

// JScript's null is no object: the automation runtime refuses it before the operation runs.
code = failureOf(function () { main.CheckinFile(5, null); });
check(code === DISP_E_TYPEMISMATCH, "null for the workspace is a type mismatch: 0x" + code.toString(16));

// A number where the OID goes is converted; text that is no number is not.
code = failureOf(function () { main.CheckinFile("12", dialog); });
check(code === E_INVALIDARG, "\"12\" converts to the OID: 0x" + code.toString(16));
code = failureOf(function () { main.CheckinFile("twelve", dialog); });
check(code === DISP_E_TYPEMISMATCH, "\"twelve\" does not: 0x" + code.toString(16));

WScript.Echo("done");
