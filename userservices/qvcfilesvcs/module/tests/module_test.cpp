// The module: the object map, cached class factories and the lock count that DllCanUnloadNow
// reports.
#include <gtest/gtest.h>

#include "platform/com/com.h"
#include "platform/com/owners.h"
#include "platform/frame/module_lock.h"
#include "userservices/qvcfilesvcs/interfaces/identifiers.h"
#include "userservices/qvcfilesvcs/interfaces/qvcfilesvcs_interfaces.h"
#include "userservices/qvcfilesvcs/module/module.h"

namespace {

using qv::ComPtr;

// Tests the module's own functions directly, without loading a shared library. Each test asks
// GetModuleClassObject for a factory, and most go on to create objects or take server locks
// through it. The fixture requires the module to be unloadable before and after each test, so
// every reference taken in a test has to be gone by its end. The factories' cache must not count
// as such a reference.
void* const kSentinel = reinterpret_cast<void*>(0xdeadbeef);

// Every test starts and ends with nothing of the module alive.
class ModuleTest : public ::testing::Test {
 protected:
  // A failed assertion here skips the test body, so a leak from an earlier test is not mistaken
  // for a fault of this one.
  void SetUp() override { ASSERT_EQ(S_OK, qv::CanUnloadModule()); }
  // Runs after the body's local ComPtr objects are destroyed, so whatever still counts here is a
  // leak.
  void TearDown() override { EXPECT_EQ(S_OK, qv::CanUnloadModule()); }
};

TEST_F(ModuleTest, ObjectMapHoldsMainThenTheDialog) {
  size_t count = 0;
  const qv::ObjectMapEntry* map = qv::ObjectMap(&count);
  // Fatal, because the lines below index both entries.
  ASSERT_EQ(2u, count);
  EXPECT_TRUE(IsEqualCLSID(qv::CLSID_Main, *map[0].clsid));
  // 103 and 201 are the ids under which LoadRegistryScript finds the two scripts in
  // registrar_test.cpp.
  EXPECT_EQ(103, map[0].registryScript);
  EXPECT_TRUE(IsEqualCLSID(qv::CLSID_QVCCheckoutFolderDlg, *map[1].clsid));
  EXPECT_EQ(201, map[1].registryScript);
}

TEST_F(ModuleTest, FactoryIsMadeOnceAndCached) {
  for (const CLSID* clsid : {&qv::CLSID_Main, &qv::CLSID_QVCCheckoutFolderDlg}) {
    ComPtr<IClassFactory> spFirst;
    ComPtr<IClassFactory> spSecond;
    ASSERT_EQ(S_OK, qv::GetModuleClassObject(*clsid, IID_IClassFactory, spFirst.ReceiveVoid()));
    ASSERT_EQ(S_OK, qv::GetModuleClassObject(*clsid, IID_IClassFactory, spSecond.ReceiveVoid()));
    // Both requests are alive at once, so equal addresses mean one shared factory and not reused
    // memory.
    EXPECT_EQ(spFirst.Get(), spSecond.Get());
    ComPtr<IUnknown> spUnknown;
    ASSERT_EQ(S_OK, qv::GetModuleClassObject(*clsid, IID_IUnknown, spUnknown.ReceiveVoid()));
    EXPECT_EQ(static_cast<IUnknown*>(spFirst.Get()), spUnknown.Get());
  }
  ComPtr<IClassFactory> spMain;
  ComPtr<IClassFactory> spDialog;
  ASSERT_EQ(S_OK, qv::GetModuleClassObject(qv::CLSID_Main, IID_IClassFactory, spMain.ReceiveVoid()));
  ASSERT_EQ(S_OK, qv::GetModuleClassObject(qv::CLSID_QVCCheckoutFolderDlg, IID_IClassFactory,
                                           spDialog.ReceiveVoid()));
  // The cache keeps one factory for each class, not one for the module.
  EXPECT_NE(spMain.Get(), spDialog.Get());
}

TEST_F(ModuleTest, OnlyObjectMapClassesHaveClassObjects) {
  // An id of the same form as the component's own, but absent from the object map.
  const CLSID kOther = {0x38000204, 0x5E2B, 0x4C1D, {0x9A, 0x47, 0x3F, 0x0E, 0x8B, 0x61, 0xD2, 0xC5}};
  for (const CLSID* clsid : {&qv::CLSID_QVCFileSummary, &kOther, &qv::IID_IQVCFileSvcsMain,
                             &IID_NULL}) {
    // Starts non-null so that the null check below proves the call cleared it.
    void* p = kSentinel;
    EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, qv::GetModuleClassObject(*clsid, IID_IClassFactory, &p));
    EXPECT_EQ(nullptr, p);
  }
  void* p = kSentinel;
  // A known class with an unsupported interface gives a different error from an unknown class, but
  // the out pointer is cleared as well.
  EXPECT_EQ(E_NOINTERFACE, qv::GetModuleClassObject(qv::CLSID_Main, IID_IDispatch, &p));
  EXPECT_EQ(nullptr, p);
  EXPECT_EQ(E_POINTER, qv::GetModuleClassObject(qv::CLSID_Main, IID_IClassFactory, nullptr));
}

TEST_F(ModuleTest, FactoryCreatesInstancesOfItsClass) {
  struct Row {
    const CLSID* clsid;
    const IID* iid;
  };
  for (const Row& row : {Row{&qv::CLSID_Main, &qv::IID_IQVCFileSvcsMain},
                         Row{&qv::CLSID_QVCCheckoutFolderDlg, &qv::IID_IQVCCheckoutFolderDlg}}) {
    ComPtr<IClassFactory> spFactory;
    ASSERT_EQ(S_OK, qv::GetModuleClassObject(*row.clsid, IID_IClassFactory, spFactory.ReceiveVoid()));
    // Typed as IDispatch although it receives row.iid, which relies on both interfaces deriving
    // from IDispatch.
    ComPtr<IDispatch> spObject;
    ASSERT_EQ(S_OK, spFactory->CreateInstance(nullptr, *row.iid, spObject.ReceiveVoid()));
    ComPtr<IDispatch> spOwn;
    EXPECT_EQ(S_OK, spObject.As(*row.iid, &spOwn));
    EXPECT_EQ(E_POINTER, spFactory->CreateInstance(nullptr, *row.iid, nullptr));
  }
}

// One way of keeping the module loaded, paired with its undoing. The functions return void because
// gtest's ASSERT macros need that.
struct HolderRow {
  const char* what;
  // Takes hold of something of the module; `release` lets go of it again.
  void (*hold)(ComPtr<IUnknown>* held);
  void (*release)(ComPtr<IUnknown>* held);
};

void HoldFactory(ComPtr<IUnknown>* held) {
  ASSERT_EQ(S_OK, qv::GetModuleClassObject(qv::CLSID_Main, IID_IUnknown, held->ReceiveVoid()));
}
// The factory reference ends with this function, so the object alone keeps the module in use.
void HoldObject(ComPtr<IUnknown>* held) {
  ComPtr<IClassFactory> spFactory;
  ASSERT_EQ(S_OK, qv::GetModuleClassObject(qv::CLSID_QVCCheckoutFolderDlg, IID_IClassFactory,
                                           spFactory.ReceiveVoid()));
  ASSERT_EQ(S_OK, spFactory->CreateInstance(nullptr, IID_IUnknown, held->ReceiveVoid()));
}
// Leaves held empty: the lock outlives the factory pointer it was taken through.
void HoldServerLock(ComPtr<IUnknown>*) {
  ComPtr<IClassFactory> spFactory;
  ASSERT_EQ(S_OK, qv::GetModuleClassObject(qv::CLSID_Main, IID_IClassFactory,
                                           spFactory.ReceiveVoid()));
  ASSERT_EQ(S_OK, spFactory->LockServer(TRUE));
}
void ReleaseHeld(ComPtr<IUnknown>* held) { held->Reset(); }
// Unlocks through the other class's factory on purpose, since the lock belongs to the module and
// not to one factory.
void ReleaseServerLock(ComPtr<IUnknown>*) {
  ComPtr<IClassFactory> spFactory;
  ASSERT_EQ(S_OK, qv::GetModuleClassObject(qv::CLSID_QVCCheckoutFolderDlg, IID_IClassFactory,
                                           spFactory.ReceiveVoid()));
  ASSERT_EQ(S_OK, spFactory->LockServer(FALSE));
}

// DllCanUnloadNow says S_FALSE while a client holds a factory, an object or a server lock, and
// S_OK once all of them are gone; the factories' own cache holds nothing.
TEST_F(ModuleTest, CanUnloadOnlyWhenNothingIsHeld) {
  const HolderRow rows[] = {
      {"a class factory", &HoldFactory, &ReleaseHeld},
      {"an object", &HoldObject, &ReleaseHeld},
      {"a server lock", &HoldServerLock, &ReleaseServerLock},
  };
  for (const HolderRow& row : rows) {
    SCOPED_TRACE(row.what);
    ComPtr<IUnknown> held;
    row.hold(&held);
    // Each row starts from an unloadable module, so S_FALSE can come only from what this row
    // holds.
    EXPECT_EQ(S_FALSE, qv::CanUnloadModule());
    row.release(&held);
    EXPECT_EQ(S_OK, qv::CanUnloadModule());
  }
}

TEST_F(ModuleTest, UnlockWithoutLockIsRefused) {
  ComPtr<IClassFactory> spFactory;
  ASSERT_EQ(S_OK, qv::GetModuleClassObject(qv::CLSID_Main, IID_IClassFactory, spFactory.ReceiveVoid()));
  // Compared with the count while spFactory is held, not with zero, because the factory reference
  // itself keeps the module in use.
  const long held = qv::ModuleLockCount();
  EXPECT_EQ(E_UNEXPECTED, spFactory->LockServer(FALSE));
  EXPECT_EQ(held, qv::ModuleLockCount());
  EXPECT_EQ(S_OK, spFactory->LockServer(TRUE));
  EXPECT_EQ(S_OK, spFactory->LockServer(FALSE));
  // The one matching unlock has been used up, so another is refused again and must leave the count
  // as it was.
  EXPECT_EQ(E_UNEXPECTED, spFactory->LockServer(FALSE));
  EXPECT_EQ(held, qv::ModuleLockCount());
}

// After shutdown a request makes a new factory; one a client still holds stays usable.
TEST_F(ModuleTest, ShutdownReleasesTheCache) {
  ComPtr<IClassFactory> spBefore;
  ASSERT_EQ(S_OK, qv::GetModuleClassObject(qv::CLSID_Main, IID_IClassFactory, spBefore.ReceiveVoid()));
  // Drops the cached factories while spBefore still holds a reference to one of them.
  qv::ShutdownModule();
  ComPtr<IDispatch> spObject;
  EXPECT_EQ(S_OK, spBefore->CreateInstance(nullptr, IID_IDispatch, spObject.ReceiveVoid()));
  spObject.Reset();
  spBefore.Reset();
  ComPtr<IClassFactory> spAfter;
  ASSERT_EQ(S_OK, qv::GetModuleClassObject(qv::CLSID_Main, IID_IClassFactory, spAfter.ReceiveVoid()));
  // Checks only that a factory came back. Comparing addresses would prove nothing, as the old
  // factory is released and its memory may be used again.
  EXPECT_TRUE(spAfter);
}

}  // namespace
