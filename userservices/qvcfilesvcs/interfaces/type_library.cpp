/*
 * Describes the component's automation interfaces as constant tables, from which names, DISPIDs,
 * parameter types and defaults can be looked up at run time. The tables build on one another:
 * parameter lists go into member entries, these into interface descriptions, and these into the
 * classes and the library description at the end. A member entry also carries an invoker
 * instantiated from the C++ method, which leads from the description to the call. Compile-time
 * checks compare the parameter lists with the method signatures, so a signature and its entry have
 * to be changed together.
 */
#include "userservices/qvcfilesvcs/interfaces/type_library.h"

#include "platform/frame/member_invoker.h"
#include "userservices/qvcfilesvcs/interfaces/identifiers.h"
#include "userservices/qvcfilesvcs/interfaces/qvcfilesvcs_interfaces.h"

namespace qv {
namespace {

using plat::CoclassDesc;
using plat::ImplementedInterface;
using plat::InterfaceDesc;
using plat::MemberDesc;
using plat::MemberKind;
using plat::ParamDesc;
using plat::kImplDefault;
using plat::kImplSource;
using plat::kParamHasDefault;
using plat::kParamIn;
using plat::kParamOptional;
using plat::kParamOut;
using plat::kParamRetval;

constexpr uint16_t kIn = kParamIn;
// A result parameter carries both flags, since a return value is also an output. The table tests
// insist that the two occur together.
constexpr uint16_t kRetval = kParamOut | kParamRetval;

// Takes the array by reference so that the length is deduced from its type. A plain pointer does
// not compile here, which prevents a wrong count; an entry without an array has to give its 0 by
// hand.
template <typename T, size_t N>
constexpr uint16_t CountOf(const T (&)[N]) {
  return static_cast<uint16_t>(N);
}

// One table entry, checked against the member's C++ signature.
#define QV_MEMBER(Interface, Method, Name, Dispid, Kind, Help, Params)                     \
  MemberDesc {                                                                             \
    OLESTR(Name), static_cast<DISPID>(Dispid), Kind, OLESTR(Help), Params, CountOf(Params), \
        InvokerOf<&Interface::Method>                                                      \
  }
// Stops the build when a parameter list and the method's signature disagree, and names the member
// in the message. The check is separate from QV_MEMBER, so a new member needs a line of each; an
// entry alone is not compared with its signature.
#define QV_CHECK_MEMBER(Interface, Method, Params)                                 \
  static_assert(ParamsMatchSignature<&Interface::Method>(Params, CountOf(Params)), \
                #Interface "::" #Method " differs from its table entry")

// ---------------------------------------------------------------------------------------------
// IQVCFileSvcsMain

constexpr ParamDesc kAddFileParams[] = {
    {OLESTR("bstrPath"), VT_BSTR, kIn, 0, nullptr},
    {OLESTR("bLinked"), VT_BOOL, kIn, 0, nullptr},
    {OLESTR("pWorkspace"), VT_DISPATCH, kIn, 0, nullptr},
    {OLESTR("OID"), VT_I4, kRetval, 0, nullptr},
};
// Shared by CheckoutFile and GetLatestVersion, which take the same arguments and return a path. A
// change here shows in both members, including the parameter names that callers can use for named
// arguments.
constexpr ParamDesc kCheckoutFileParams[] = {
    {OLESTR("OID"), VT_I4, kIn, 0, nullptr},
    {OLESTR("pWorkspace"), VT_DISPATCH, kIn, 0, nullptr},
    {OLESTR("bstrPath"), VT_BSTR, kRetval, 0, nullptr},
};
// Shared by CheckinFile, UndoCheckout and MakeLinkedFileEmbedded. There is no result parameter, so
// these members give the caller nothing but success or failure.
constexpr ParamDesc kOidAndWorkspaceParams[] = {
    {OLESTR("OID"), VT_I4, kIn, 0, nullptr},
    {OLESTR("pWorkspace"), VT_DISPATCH, kIn, 0, nullptr},
};
constexpr ParamDesc kGetFileParams[] = {
    {OLESTR("OID"), VT_I4, kIn, 0, nullptr},
    {OLESTR("bMakeWriteable"), VT_BOOL, kIn, 0, nullptr},
    {OLESTR("bstrAlternatePath"), VT_BSTR, kIn, 0, nullptr},
    {OLESTR("pWorkspace"), VT_DISPATCH, kIn, 0, nullptr},
};
// The result is typed VT_DISPATCH for automation callers, while the C++ method hands out an
// IQVCFileSummary pointer. The last field names that more specific interface.
constexpr ParamDesc kFileSummaryParams[] = {
    {OLESTR("OID"), VT_I4, kIn, 0, nullptr},
    {OLESTR("pWorkspace"), VT_DISPATCH, kIn, 0, nullptr},
    {OLESTR("ppIFace"), VT_DISPATCH, kRetval, 0, OLESTR("IQVCFileSummary")},
};
constexpr ParamDesc kIsFileCheckedOutToMeParams[] = {
    {OLESTR("OID"), VT_I4, kIn, 0, nullptr},
    {OLESTR("strFileName"), VT_BSTR, kIn, 0, nullptr},
    {OLESTR("pWorkspace"), VT_DISPATCH, kIn, 0, nullptr},
    {OLESTR("bstrPath"), VT_BSTR, kRetval, 0, nullptr},
};

// One check for each member of the interface. Lists used by several members are checked once per
// member, because a shared list can fit one signature and not another.
QV_CHECK_MEMBER(IQVCFileSvcsMain, AddFile, kAddFileParams);
QV_CHECK_MEMBER(IQVCFileSvcsMain, CheckoutFile, kCheckoutFileParams);
QV_CHECK_MEMBER(IQVCFileSvcsMain, CheckinFile, kOidAndWorkspaceParams);
QV_CHECK_MEMBER(IQVCFileSvcsMain, GetFile, kGetFileParams);
QV_CHECK_MEMBER(IQVCFileSvcsMain, UndoCheckout, kOidAndWorkspaceParams);
QV_CHECK_MEMBER(IQVCFileSvcsMain, MakeLinkedFileEmbedded, kOidAndWorkspaceParams);
// The check names the C++ getter get_FileSummary; callers that bind late see the property name
// FileSummary.
QV_CHECK_MEMBER(IQVCFileSvcsMain, get_FileSummary, kFileSummaryParams);
QV_CHECK_MEMBER(IQVCFileSvcsMain, GetLatestVersion, kCheckoutFileParams);
QV_CHECK_MEMBER(IQVCFileSvcsMain, IsFileCheckedOutToMe, kIsFileCheckedOutToMeParams);

// The entries follow the order of the interface, not of the DISPIDs: FileSummary, 0x60020001,
// stands between the methods 0x60020106 and 0x60020107. A new method should continue the methods'
// run at 0x60020109, and existing numbers must stay, since clients may have them compiled in.
constexpr MemberDesc kMainMembers[] = {
    QV_MEMBER(IQVCFileSvcsMain, AddFile, "AddFile", 0x60020101, MemberKind::kMethod,
              "Add a file to the workspace", kAddFileParams),
    QV_MEMBER(IQVCFileSvcsMain, CheckoutFile, "CheckoutFile", 0x60020102, MemberKind::kMethod,
              "Checkout a file from the workspace to the local system for editing",
              kCheckoutFileParams),
    QV_MEMBER(IQVCFileSvcsMain, CheckinFile, "CheckinFile", 0x60020103, MemberKind::kMethod,
              "Checkin a file to the workspace after editing", kOidAndWorkspaceParams),
    QV_MEMBER(IQVCFileSvcsMain, GetFile, "GetFile", 0x60020104, MemberKind::kMethod,
              "Get a file from the workspace to the local system", kGetFileParams),
    QV_MEMBER(IQVCFileSvcsMain, UndoCheckout, "UndoCheckout", 0x60020105, MemberKind::kMethod,
              "Undo checkout of a file", kOidAndWorkspaceParams),
    QV_MEMBER(IQVCFileSvcsMain, MakeLinkedFileEmbedded, "MakeLinkedFileEmbedded", 0x60020106,
              MemberKind::kMethod, "Change a linked file to embedded file",
              kOidAndWorkspaceParams),
    QV_MEMBER(IQVCFileSvcsMain, get_FileSummary, "FileSummary", 0x60020001,
              MemberKind::kPropertyGet, "Get the summary information for a stored file",
              kFileSummaryParams),
    QV_MEMBER(IQVCFileSvcsMain, GetLatestVersion, "GetLatestVersion", 0x60020107,
              MemberKind::kMethod,
              "Get the latest version of a file from the workspace to the local system",
              kCheckoutFileParams),
    QV_MEMBER(IQVCFileSvcsMain, IsFileCheckedOutToMe, "IsFileCheckedOutToMe", 0x60020108,
              MemberKind::kMethod, "Is it me who has this file checked out",
              kIsFileCheckedOutToMeParams),
};

// ---------------------------------------------------------------------------------------------
// IQVCFileSummary

constexpr ParamDesc kLongValueParams[] = {{OLESTR("pVal"), VT_I4, kRetval, 0, nullptr}};
// Shared by the three text properties of the summary: Filename, LinkPath and CheckoutOwner.
constexpr ParamDesc kTextValueParams[] = {{OLESTR("pVal"), VT_BSTR, kRetval, 0, nullptr}};
constexpr ParamDesc kBoolValueParams[] = {{OLESTR("pVal"), VT_BOOL, kRetval, 0, nullptr}};

// The summary's getters take no input, so one list per value type covers the six of them.
QV_CHECK_MEMBER(IQVCFileSummary, get_OID, kLongValueParams);
QV_CHECK_MEMBER(IQVCFileSummary, get_Filename, kTextValueParams);
QV_CHECK_MEMBER(IQVCFileSummary, get_LinkPath, kTextValueParams);
QV_CHECK_MEMBER(IQVCFileSummary, get_CheckoutOwner, kTextValueParams);
QV_CHECK_MEMBER(IQVCFileSummary, get_IsLinked, kBoolValueParams);
QV_CHECK_MEMBER(IQVCFileSummary, get_Checksum, kLongValueParams);

// These DISPIDs have seven hexadecimal digits: 0x06002001, not 0x60020001.
constexpr MemberDesc kSummaryMembers[] = {
    QV_MEMBER(IQVCFileSummary, get_OID, "OID", 0x06002001, MemberKind::kPropertyGet,
              "property OID", kLongValueParams),
    QV_MEMBER(IQVCFileSummary, get_Filename, "Filename", 0x06002002, MemberKind::kPropertyGet,
              "property Filename", kTextValueParams),
    QV_MEMBER(IQVCFileSummary, get_LinkPath, "LinkPath", 0x06002003, MemberKind::kPropertyGet,
              "property LinkPath", kTextValueParams),
    QV_MEMBER(IQVCFileSummary, get_CheckoutOwner, "CheckoutOwner", 0x06002004,
              MemberKind::kPropertyGet, "property CheckoutOwner", kTextValueParams),
    QV_MEMBER(IQVCFileSummary, get_IsLinked, "IsLinked", 0x06002005, MemberKind::kPropertyGet,
              "property IsLinked", kBoolValueParams),
    QV_MEMBER(IQVCFileSummary, get_Checksum, "Checksum", 0x06002006, MemberKind::kPropertyGet,
              "property Checksum", kLongValueParams),
};

// ---------------------------------------------------------------------------------------------
// IQVCCheckoutFolderDlg

constexpr ParamDesc kSelectedFolderParams[] = {
    {OLESTR("bstrSelection"), VT_BSTR, kRetval, 0, nullptr},
};
// lParentHWnd may be left out and is then passed as 0, the default in the fourth field. It follows
// the required workspace, so a caller can omit it simply by giving a shorter argument list. The
// result flag is what keeps pbDialogOK out of the arguments a caller supplies.
constexpr ParamDesc kShowDialogParams[] = {
    {OLESTR("pWorkspace"), VT_DISPATCH, kIn, 0, nullptr},
    {OLESTR("lParentHWnd"), VT_I4, kIn | kParamOptional | kParamHasDefault, 0, nullptr},
    {OLESTR("pbDialogOK"), VT_BOOL, kRetval, 0, nullptr},
};

QV_CHECK_MEMBER(IQVCCheckoutFolderDlg, get_SelectedFolder, kSelectedFolderParams);
QV_CHECK_MEMBER(IQVCCheckoutFolderDlg, ShowDialog, kShowDialogParams);

// Property and method number from separate starts, 0x60020001 and 0x60020101. The same numbers
// occur in Main for other members, so a DISPID has a meaning only together with its interface.
constexpr MemberDesc kFolderDlgMembers[] = {
    QV_MEMBER(IQVCCheckoutFolderDlg, get_SelectedFolder, "SelectedFolder", 0x60020001,
              MemberKind::kPropertyGet, "Contains the name of the selected folder",
              kSelectedFolderParams),
    QV_MEMBER(IQVCCheckoutFolderDlg, ShowDialog, "ShowDialog", 0x60020101, MemberKind::kMethod,
              "Dialog to allow the selection of a checkout folder", kShowDialogParams),
};

#undef QV_MEMBER
#undef QV_CHECK_MEMBER

}  // namespace

// The descriptions stand outside the unnamed namespace because other code refers to them, for
// instance to construct an object's dispatch part. A const object at namespace scope is local to
// its file unless an extern declaration came first, so the library header must be included above.
const InterfaceDesc kIQVCFileSvcsMainDesc = {
    &IID_IQVCFileSvcsMain, OLESTR("IQVCFileSvcsMain"), OLESTR("IQVCFileSvcsMain Interface"),
    kMainMembers, CountOf(kMainMembers)};
const InterfaceDesc kIQVCFileSummaryDesc = {
    &IID_IQVCFileSummary, OLESTR("IQVCFileSummary"), OLESTR("IQVCFileSummary Interface"),
    kSummaryMembers, CountOf(kSummaryMembers)};
const InterfaceDesc kIQVCCheckoutFolderDlgDesc = {
    &IID_IQVCCheckoutFolderDlg, OLESTR("IQVCCheckoutFolderDlg"),
    OLESTR("IQVCCheckoutFolderDlg Interface"), kFolderDlgMembers, CountOf(kFolderDlgMembers)};
// The outgoing interface of Main: declared, without members, never raised.
const InterfaceDesc kIQVCFileSvcsMainEventsDesc = {
    &IID_IQVCFileSvcsMainEvents, OLESTR("IQVCFileSvcsMainEvents"),
    OLESTR("IQVCFileSvcsMainEvents Interface"), nullptr, 0};

namespace {

// Listed by interface identifier, 0x38000101 to 0x38000104, which differs from the order of the
// definitions above. The table tests check the position against the identifier.
const plat::InterfaceDesc* const kInterfaces[] = {
    &kIQVCFileSvcsMainDesc,
    &kIQVCCheckoutFolderDlgDesc,
    &kIQVCFileSvcsMainEventsDesc,
    &kIQVCFileSummaryDesc,
};

// A class can have one default interface in each direction, so both rows are marked default: the
// first for calls into the object, the second, with kImplSource, for the outgoing events.
const ImplementedInterface kMainImplements[] = {
    {&kIQVCFileSvcsMainDesc, kImplDefault},
    {&kIQVCFileSvcsMainEventsDesc, kImplDefault | kImplSource},
};
const ImplementedInterface kFolderDlgImplements[] = {{&kIQVCCheckoutFolderDlgDesc, kImplDefault}};
const ImplementedInterface kSummaryImplements[] = {{&kIQVCFileSummaryDesc, kImplDefault}};

// Ordered by class identifier, 0x38000201 to 0x38000203, which the table tests check by position.
const CoclassDesc kCoclasses[] = {
    {&CLSID_Main, OLESTR("Main"), OLESTR("Main Class"), kMainImplements, CountOf(kMainImplements)},
    {&CLSID_QVCCheckoutFolderDlg, OLESTR("QVCCheckoutFolderDlg"),
     OLESTR("QVCCheckoutFolderObjectDlg Class"), kFolderDlgImplements,
     CountOf(kFolderDlgImplements)},
    {&CLSID_QVCFileSummary, OLESTR("QVCFileSummary"), OLESTR("QVCFileSummary Class"),
     kSummaryImplements, CountOf(kSummaryImplements)},
};

}  // namespace

// The root of the tables, through which the interfaces and classes are reached. The counts come
// from the arrays, so a new interface or class is included as soon as it is added to its list; the
// table tests fix the numbers at four and three and have to be changed with it.
const plat::TypeLibDesc kQVCFileSvcsTypeLib = {
    &LIBID_QVCFileSvcs,   OLESTR("QVCFileSvcs"), OLESTR("QVCFileSvcs Version 38.0"),
    kTypeLibMajorVersion, kTypeLibMinorVersion,  kInterfaces,
    CountOf(kInterfaces), kCoclasses,            CountOf(kCoclasses),
};

}  // namespace qv
