// The object frame as the three classes use it: interface maps, error-information support,
// reference counting with the module lock, aggregation, and creation failures.
#include <gtest/gtest.h>

#include <string>

#include "platform/com/com.h"
#include "platform/com/owners.h"
#include "platform/com/testing_hooks.h"
#include "platform/frame/com_object.h"
#include "platform/frame/module_lock.h"
#include "userservices/qvcfilesvcs/folderdialog/checkout_folder_dialog.h"
#include "userservices/qvcfilesvcs/interfaces/identifiers.h"
#include "userservices/qvcfilesvcs/main/main.h"
#include "userservices/qvcfilesvcs/summary/file_summary.h"

namespace {

using qv::ComPtr;

// Fills result places before a call, so that a null afterwards proves the call wrote it.
void* const kSentinel = reinterpret_cast<void*>(0xdeadbeef);

// Fits CreateFileSummary to the signature the class table needs. The reference it returns passes
// to the caller through the base pointer; none is added.
HRESULT CreateSummary(IUnknown** ppunk) {
  qv::IQVCFileSummary* p = nullptr;
  HRESULT hr = qv::CreateFileSummary(1, OLESTR("a.txt"), nullptr, 0, false, nullptr, &p);
  *ppunk = p;
  return hr;
}
HRESULT CreateMain(IUnknown** ppunk) {
  return qv::Main::CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(ppunk));
}
HRESULT CreateFolderDialog(IUnknown** ppunk) {
  return qv::QVCCheckoutFolderDlg::CreateInstance(nullptr, IID_IUnknown,
                                                  reinterpret_cast<void**>(ppunk));
}

// One row per class: how to make an object, the interface that is its own, and a member of that
// interface with the DISPID its name must give.
struct ClassCase {
  const char* name;
  HRESULT (*create)(IUnknown** ppunk);
  const IID* ownInterface;
  const OLECHAR* memberName;
  DISPID memberDispid;
};

const ClassCase kClasses[] = {
    {"Main", &CreateMain, &qv::IID_IQVCFileSvcsMain, OLESTR("FileSummary"), 0x60020001},
    {"QVCCheckoutFolderDlg", &CreateFolderDialog, &qv::IID_IQVCCheckoutFolderDlg, OLESTR("ShowDialog"),
     0x60020101},
    {"QVCFileSummary", &CreateSummary, &qv::IID_IQVCFileSummary, OLESTR("OID"), 0x06002001},
};

// Runs every test once per row of kClasses, each time on a fresh object whose single reference
// spUnknown_ owns.
class ClassFrameTest : public ::testing::TestWithParam<ClassCase> {
 protected:
  void SetUp() override {
    // Read before the object is made, so the tests compare with a baseline and locks held
    // elsewhere in the process do not disturb them.
    baseLocks_ = qv::ModuleLockCount();
    ASSERT_EQ(S_OK, GetParam().create(spUnknown_.Receive()));
    ASSERT_TRUE(spUnknown_);
  }
  void TearDown() override {
    // This should drop the last reference. The check after it fails if a test kept one, since the
    // object would still hold its module lock.
    spUnknown_.Reset();
    EXPECT_EQ(baseLocks_, qv::ModuleLockCount());
  }
  ComPtr<IUnknown> spUnknown_;
  long baseLocks_ = 0;
};

// Own dual interface, IDispatch (the same face) and ISupportErrorInfo; IUnknown is the first.
TEST_P(ClassFrameTest, AnswersExactlyThreeInterfaces) {
  void* pOwn = kSentinel;
  void* pDispatch = kSentinel;
  void* pUnknown = kSentinel;
  void* pSupport = kSentinel;
  ASSERT_EQ(S_OK, spUnknown_->QueryInterface(*GetParam().ownInterface, &pOwn));
  ASSERT_EQ(S_OK, spUnknown_->QueryInterface(IID_IDispatch, &pDispatch));
  ASSERT_EQ(S_OK, spUnknown_->QueryInterface(IID_IUnknown, &pUnknown));
  ASSERT_EQ(S_OK, spUnknown_->QueryInterface(IID_ISupportErrorInfo, &pSupport));
  // The dual interface derives from IDispatch and so from IUnknown, which lets one pointer serve
  // all three. ISupportErrorInfo is a separate base with its own address.
  EXPECT_EQ(pOwn, pDispatch);
  EXPECT_EQ(pOwn, pUnknown);
  EXPECT_EQ(pOwn, spUnknown_.Get());
  EXPECT_NE(pOwn, pSupport);
  // Each successful query added a reference, and without these releases the object would outlive
  // TearDown.
  for (void* p : {pOwn, pDispatch, pUnknown, pSupport}) static_cast<IUnknown*>(p)->Release();

  const IID* const kRefused[] = {
      &IID_IConnectionPointContainer, &IID_IProvideClassInfo, &IID_IClassFactory,
      &IID_IErrorInfo,                &IID_NULL,              &qv::IID_IQVCFileSvcsMainEvents,
      &qv::IID_IHostWorkspace,
  };
  for (const IID* iid : kRefused) {
    void* p = kSentinel;
    EXPECT_EQ(E_NOINTERFACE, spUnknown_->QueryInterface(*iid, &p));
    EXPECT_EQ(nullptr, p);
  }
  for (const IID* iid : {&qv::IID_IQVCFileSvcsMain, &qv::IID_IQVCCheckoutFolderDlg,
                         &qv::IID_IQVCFileSummary}) {
    // The class's own interface is left out; the other two must be refused, so that no class
    // answers for another.
    if (IsEqualIID(*iid, *GetParam().ownInterface)) continue;
    void* p = kSentinel;
    EXPECT_EQ(E_NOINTERFACE, spUnknown_->QueryInterface(*iid, &p));
    EXPECT_EQ(nullptr, p);
  }
  EXPECT_EQ(E_POINTER, spUnknown_->QueryInterface(IID_IUnknown, nullptr));
}

TEST_P(ClassFrameTest, SupportsErrorInfoForItsOwnInterfaceOnly) {
  ComPtr<ISupportErrorInfo> spSupport;
  ASSERT_EQ(S_OK, spUnknown_->QueryInterface(IID_ISupportErrorInfo, spSupport.ReceiveVoid()));
  EXPECT_EQ(S_OK, spSupport->InterfaceSupportsErrorInfo(*GetParam().ownInterface));
  // IDispatch, IUnknown and ISupportErrorInfo can be queried, yet they give S_FALSE here: error
  // information is promised for the class's own interface alone.
  for (const IID* iid : {&IID_IDispatch, &IID_IUnknown, &IID_ISupportErrorInfo, &IID_NULL,
                         &qv::IID_IQVCFileSvcsMain, &qv::IID_IQVCFileSummary,
                         &qv::IID_IQVCCheckoutFolderDlg}) {
    if (IsEqualIID(*iid, *GetParam().ownInterface)) continue;
    EXPECT_EQ(S_FALSE, spSupport->InterfaceSupportsErrorInfo(*iid));
  }
}

// References are counted per object, and the object holds one module lock while it lives.
TEST_P(ClassFrameTest, CountsReferencesAndLocksTheModule) {
  EXPECT_EQ(baseLocks_ + 1, qv::ModuleLockCount());
  // The reference from creation and this one make 2. The query below adds a third and AddRef on
  // the other interface gives 4, which shows that both interfaces share one counter. The two
  // explicit releases undo the two explicit AddRefs, leaving one reference to each smart pointer.
  EXPECT_EQ(2u, spUnknown_->AddRef());
  ComPtr<ISupportErrorInfo> spSupport;
  ASSERT_EQ(S_OK, spUnknown_->QueryInterface(IID_ISupportErrorInfo, spSupport.ReceiveVoid()));
  EXPECT_EQ(4u, spSupport->AddRef());
  EXPECT_EQ(3u, spSupport->Release());
  EXPECT_EQ(2u, spUnknown_->Release());
  // Still a single lock while two references are held: an object counts once, however many
  // references it has.
  EXPECT_EQ(baseLocks_ + 1, qv::ModuleLockCount());
}

// The class is wired to its own description: its member's name gives that member's DISPID.
TEST_P(ClassFrameTest, NamesComeFromItsOwnInterface) {
  ComPtr<IDispatch> spDispatch;
  ASSERT_EQ(S_OK, spUnknown_->QueryInterface(IID_IDispatch, spDispatch.ReceiveVoid()));
  LPOLESTR names[] = {const_cast<LPOLESTR>(GetParam().memberName)};
  // Differs from every DISPID in the table, so a result left unwritten cannot pass.
  DISPID id = static_cast<DISPID>(0xdeadbeef);
  ASSERT_EQ(S_OK, spDispatch->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id));
  EXPECT_EQ(GetParam().memberDispid, id);
}

INSTANTIATE_TEST_SUITE_P(AllClasses, ClassFrameTest, ::testing::ValuesIn(kClasses),
                         [](const ::testing::TestParamInfo<ClassCase>& info) {
                           // Names each instance after its class, so a failing test shows the
                           // class and not an index.
                           return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------------------------
// Aggregation

// An outer object that hands unknown interfaces to its inner object, as an aggregate does, and
// counts the queries it is asked. Its scope owns it: declare it as a ScopedOuter.
class CountingOuter : public qv::ScopedObjectRoot, public IUnknown {
 public:
  static const qv::InterfaceMapEntry<CountingOuter>* InterfaceMap() noexcept {
    static const qv::InterfaceMapEntry<CountingOuter> kMap[] = {
        {&IID_IUnknown, &qv::InterfaceOf<CountingOuter, IUnknown>},
        qv::DelegatingEnd<CountingOuter, &CountingOuter::inner>(),
    };
    return kMap;
  }
  static HRESULT QueryInterfaceOf(CountingOuter* object, REFIID riid, void** ppv) noexcept {
    // Counted before the base does the work, so the test can see which queries the inner object
    // forwards. A call with a null ppv is not counted.
    if (ppv != nullptr) ++object->queries;
    return qv::ScopedObjectRoot::QueryInterfaceOf(object, riid, ppv);
  }
  int queries = 0;
  // Not owned: the test sets it after creation and releases it itself.
  IUnknown* inner = nullptr;
};
using ScopedOuter = qv::StackObject<CountingOuter>;

// Covers the classes that accept an outer object; QVCFileSummary refuses one and is tested apart.
struct AggregatableCase {
  const char* name;
  HRESULT (*create)(IUnknown* outer, REFIID riid, void** ppv) noexcept;
  const IID* ownInterface;
};

TEST(AggregationTest, MainAndDialogLiveInsideAnAggregate) {
  const AggregatableCase cases[] = {
      {"Main", &qv::Main::CreateInstance, &qv::IID_IQVCFileSvcsMain},
      {"QVCCheckoutFolderDlg", &qv::QVCCheckoutFolderDlg::CreateInstance,
       &qv::IID_IQVCCheckoutFolderDlg},
  };
  for (const AggregatableCase& c : cases) {
    SCOPED_TRACE(c.name);
    const long baseLocks = qv::ModuleLockCount();
    ScopedOuter outer;
    IUnknown* inner = nullptr;
    ASSERT_EQ(S_OK, c.create(&outer, IID_IUnknown, reinterpret_cast<void**>(&inner)));
    // Creation asks for the inner unknown itself, so the outer needs no inner pointer until now.
    outer.inner = inner;
    // The inner object takes no counted reference on its outer; otherwise each would keep the
    // other alive.
    EXPECT_EQ(1u, outer.Refs());
    // The one lock belongs to the inner object; the outer on the stack adds none.
    EXPECT_EQ(baseLocks + 1, qv::ModuleLockCount());

    // The inner unknown answers the class's interfaces; their references count on the outer.
    IDispatch* pDual = nullptr;
    ASSERT_EQ(S_OK, inner->QueryInterface(*c.ownInterface, reinterpret_cast<void**>(&pDual)));
    EXPECT_EQ(2u, outer.Refs());
    // Through the inner object's interfaces, identity is the outer's.
    IUnknown* pIdentity = nullptr;
    ASSERT_EQ(S_OK, pDual->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&pIdentity)));
    EXPECT_EQ(static_cast<IUnknown*>(&outer), pIdentity);
    // Only the query through pDual reached the outer. The earlier one for the class's own
    // interface was answered by the inner unknown without asking it.
    EXPECT_EQ(1, outer.queries);
    pIdentity->Release();
    // And the inner unknown is its own identity.
    IUnknown* pInnerIdentity = nullptr;
    ASSERT_EQ(S_OK, inner->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&pInnerIdentity)));
    EXPECT_EQ(inner, pInnerIdentity);
    // The identity query raised the inner object's own count to 2, so this release gives 1 and the
    // outer's count is not involved.
    EXPECT_EQ(1u, inner->Release());
    pDual->Release();
    EXPECT_EQ(1u, outer.Refs());

    // The last inner reference: the object goes and its module lock with it, while the outer lives
    // to the end of the loop body.
    EXPECT_EQ(0u, inner->Release());
    EXPECT_EQ(baseLocks, qv::ModuleLockCount());
  }
}

// Aggregation hands out the inner unknown only; and the summary is never aggregated.
TEST(AggregationTest, RefusedRequests) {
  ScopedOuter outer;
  void* p = kSentinel;
  EXPECT_EQ(CLASS_E_NOAGGREGATION, qv::Main::CreateInstance(&outer, qv::IID_IQVCFileSvcsMain, &p));
  EXPECT_EQ(nullptr, p);
  // Set again before each call, so that every null checked here was written by the call just made.
  p = kSentinel;
  // IDispatch is refused as well, because an outer object must receive the inner unknown to
  // control the inner object's lifetime.
  EXPECT_EQ(CLASS_E_NOAGGREGATION, qv::Main::CreateInstance(&outer, IID_IDispatch, &p));
  EXPECT_EQ(nullptr, p);
  p = kSentinel;
  EXPECT_EQ(CLASS_E_NOAGGREGATION, qv::QVCFileSummary::CreateInstance(&outer, IID_IUnknown, &p));
  EXPECT_EQ(nullptr, p);
  // The refused calls left no reference on the outer and asked it nothing.
  EXPECT_EQ(1u, outer.Refs());
  EXPECT_EQ(0, outer.queries);
}

// ---------------------------------------------------------------------------------------------
// Creation

TEST(CreationTest, NullResultPlaceAndUnknownInterface) {
  const long baseLocks = qv::ModuleLockCount();
  EXPECT_EQ(E_POINTER, qv::Main::CreateInstance(nullptr, IID_IUnknown, nullptr));
  void* p = kSentinel;
  EXPECT_EQ(E_NOINTERFACE, qv::Main::CreateInstance(nullptr, IID_IClassFactory, &p));
  EXPECT_EQ(nullptr, p);
  // The half-made object is gone.
  EXPECT_EQ(baseLocks, qv::ModuleLockCount());
}

// An object that cannot be allocated gives E_OUTOFMEMORY and leaves nothing alive; so does a
// Main whose service name cannot be allocated (on POSIX, where our allocator counts it).
TEST(CreationTest, AllocationFailures) {
  const long baseLocks = qv::ModuleLockCount();
#if defined(_WIN32)
  const long kFailures[] = {0};
#else
  const long kFailures[] = {0, 1};
#endif
  // The number is how many allocations succeed before one fails: 0 fails the object itself, 1 lets
  // the object through and fails the service name.
  for (long after : kFailures) {
    SCOPED_TRACE(after);
    void* p = kSentinel;
    qv::testing::FailAllocationsAfter(after);
    HRESULT hr = qv::Main::CreateInstance(nullptr, IID_IUnknown, &p);
    // Switched off before the checks, so that the failure does not reach them or later tests.
    qv::testing::StopFailingAllocations();
    EXPECT_EQ(E_OUTOFMEMORY, hr);
    EXPECT_EQ(nullptr, p);
    // Also holds when the object was made and a later allocation failed: it must have been
    // destroyed and its lock released.
    EXPECT_EQ(baseLocks, qv::ModuleLockCount());
  }
}

}  // namespace
