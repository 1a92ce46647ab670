// The object frame over classes of its own: interface maps with two faces, the three ways an
// object's life ends (last release, its scope, never while the module is asked to unload), and
// the interlocked count.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/com/com.h"
#include "platform/frame/com_object.h"
#include "platform/frame/module_lock.h"

namespace {

constexpr IID IID_IFirstFace = {0x7A1E0001, 0x0C3B, 0x4E2D, {0x8F, 0x10, 0x2B, 0x3C, 0x4D, 0x5E, 0x6F, 0x70}};
constexpr IID IID_ISecondFace = {0x7A1E0002, 0x0C3B, 0x4E2D, {0x8F, 0x10, 0x2B, 0x3C, 0x4D, 0x5E, 0x6F, 0x70}};
// No interface map below names this one, so a query for it exercises the refusal path.
constexpr IID IID_IUnanswered = {0x7A1E0003, 0x0C3B, 0x4E2D, {0x8F, 0x10, 0x2B, 0x3C, 0x4D, 0x5E, 0x6F, 0x70}};

struct IFirstFace : public IUnknown {
  virtual int STDMETHODCALLTYPE First() = 0;
};
struct ISecondFace : public IUnknown {
  virtual int STDMETHODCALLTYPE Second() = 0;
};

// Counts destructor runs of every TwoFaced instantiation. It is not reset between tests, so each
// test compares against the value it read at its start.
int g_destroyed = 0;

// IFirstFace (also the IUnknown face), then ISecondFace.
template <class Root>
class TwoFaced : public Root, public IFirstFace, public ISecondFace {
 public:
  static const qv::InterfaceMapEntry<TwoFaced>* InterfaceMap() noexcept {
    // Order matters: the first entry also supplies the IUnknown pointer, which the identity checks
    // below compare with the IFirstFace base. The null pair ends the table.
    static const qv::InterfaceMapEntry<TwoFaced> kMap[] = {
        {&IID_IFirstFace, &qv::InterfaceOf<TwoFaced, IFirstFace>},
        {&IID_ISecondFace, &qv::InterfaceOf<TwoFaced, ISecondFace>},
        {nullptr, nullptr},
    };
    return kMap;
  }
  static constexpr bool kAggregatable = false;
  int STDMETHODCALLTYPE First() override { return 1; }
  int STDMETHODCALLTYPE Second() override { return 2; }

 protected:
  ~TwoFaced() { ++g_destroyed; }
};

using ModuleObject = TwoFaced<qv::ObjectRoot>;
using SharedObject = TwoFaced<qv::SharedObjectRoot>;
using ScopedObject = TwoFaced<qv::ScopedObjectRoot>;

TEST(StackObjectTest, AnswersItsMapAndCountsWithoutDestroyingItself) {
  const long baseLocks = qv::ModuleLockCount();
  const int baseDestroyed = g_destroyed;
  {
    qv::StackObject<ScopedObject> fake;
    EXPECT_EQ(1u, fake.Refs());
    // Starts as a non-null junk value, so the null check after the refused query proves that the
    // failure path wrote to the pointer.
    void* pv = reinterpret_cast<void*>(0xdeadbeef);
    EXPECT_EQ(E_NOINTERFACE, fake.QueryInterface(IID_IUnanswered, &pv));
    EXPECT_EQ(nullptr, pv);
    EXPECT_EQ(E_POINTER, fake.QueryInterface(IID_IFirstFace, nullptr));

    IUnknown* punk = nullptr;
    ISecondFace* pSecond = nullptr;
    ASSERT_EQ(S_OK, fake.QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&punk)));
    ASSERT_EQ(S_OK, fake.QueryInterface(IID_ISecondFace, reinterpret_cast<void**>(&pSecond)));
    // IUnknown is a base of both faces, so a direct cast from the object would be ambiguous. Going
    // through IFirstFace picks the base that the map's first entry yields.
    EXPECT_EQ(static_cast<IUnknown*>(static_cast<IFirstFace*>(&fake)), punk);
    EXPECT_EQ(2, pSecond->Second());
    // The owner's initial reference plus one for each of the two successful queries; the failed
    // ones added nothing.
    EXPECT_EQ(3u, fake.Refs());
    // An object with the scoped root leaves the module count alone.
    EXPECT_EQ(baseLocks, qv::ModuleLockCount());
    punk->Release();
    EXPECT_EQ(1u, pSecond->Release());
    EXPECT_EQ(0u, fake.Release());  // the owner's reference too: still not destroyed
    EXPECT_EQ(baseDestroyed, g_destroyed);
  }
  // The end of the scope ran the destructor exactly once, although the count had already reached 0
  // inside it.
  EXPECT_EQ(baseDestroyed + 1, g_destroyed);
}

TEST(ComObjectTest, HoldsTheModuleUntilItsLastReleaseDestroysIt) {
  const long baseLocks = qv::ModuleLockCount();
  const int baseDestroyed = g_destroyed;
  ISecondFace* pSecond = nullptr;
  ASSERT_EQ(S_OK, qv::CreateComInstance<ModuleObject>(nullptr, IID_ISecondFace,
                                                      reinterpret_cast<void**>(&pSecond)));
  // The living object adds one module lock, however many references are held on it.
  EXPECT_EQ(baseLocks + 1, qv::ModuleLockCount());
  IFirstFace* pFirst = nullptr;
  ASSERT_EQ(S_OK, pSecond->QueryInterface(IID_IFirstFace, reinterpret_cast<void**>(&pFirst)));
  // The query raised the count from 1 to 2, so this release leaves 1. Both faces share one count,
  // and the object must survive through pFirst.
  EXPECT_EQ(1u, pSecond->Release());
  EXPECT_EQ(baseDestroyed, g_destroyed);
  EXPECT_EQ(0u, pFirst->Release());
  EXPECT_EQ(baseDestroyed + 1, g_destroyed);
  EXPECT_EQ(baseLocks, qv::ModuleLockCount());
}

TEST(ComObjectTest, SharedObjectCountsAcrossThreadsAndHoldsNoModule) {
  const long baseLocks = qv::ModuleLockCount();
  const int baseDestroyed = g_destroyed;
  IFirstFace* pFirst = nullptr;
  ASSERT_EQ(S_OK, qv::CreateComInstance<SharedObject>(nullptr, IID_IFirstFace,
                                                      reinterpret_cast<void**>(&pFirst)));
  EXPECT_EQ(baseLocks, qv::ModuleLockCount());
  // Every thread pairs its AddRef with a Release while this thread keeps its own reference, so the
  // count stays at 1 or more and no worker can destroy the object.
  constexpr int kThreads = 4;
  constexpr int kRounds = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([pFirst] {
      for (int i = 0; i < kRounds; ++i) {
        pFirst->AddRef();
        pFirst->Release();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // After 4 * 20000 = 80000 pairs the count must be back at 1, so this AddRef yields 2. A lost
  // update would show here as a different number.
  EXPECT_EQ(2u, pFirst->AddRef());
  EXPECT_EQ(1u, pFirst->Release());
  EXPECT_EQ(0u, pFirst->Release());
  EXPECT_EQ(baseDestroyed + 1, g_destroyed);
}

// Answers IFirstFace itself and hands every other interface to its inner object.
class Delegating : public qv::ScopedObjectRoot, public IFirstFace {
 public:
  static const qv::InterfaceMapEntry<Delegating>* InterfaceMap() noexcept {
    static const qv::InterfaceMapEntry<Delegating> kMap[] = {
        {&IID_IFirstFace, &qv::InterfaceOf<Delegating, IFirstFace>},
        qv::DelegatingEnd<Delegating, &Delegating::inner>(),
    };
    return kMap;
  }
  // Differs from the 1 that TwoFaced returns, so the result tells which object answered.
  int STDMETHODCALLTYPE First() override { return 10; }
  // A plain borrowed pointer: setting it adds no reference, so the object it points to must
  // outlive its use here. While it is null, unnamed interfaces are refused.
  IUnknown* inner = nullptr;
};

TEST(StackObjectTest, ADelegatingMapPassesWhatItDoesNotNameToTheInnerObject) {
  qv::StackObject<Delegating> outer;
  qv::StackObject<ScopedObject> inner;
  // Without an inner object, both the interface that it would answer and the one it would not must
  // fail alike.
  for (const IID* iid : {&IID_ISecondFace, &IID_IUnanswered}) {
    void* pv = reinterpret_cast<void*>(0xdeadbeef);
    EXPECT_EQ(E_NOINTERFACE, outer.QueryInterface(*iid, &pv));  // no inner object yet
    EXPECT_EQ(nullptr, pv);
  }
  outer.inner = static_cast<IFirstFace*>(&inner);

  // Its own names stay its own: IUnknown and IFirstFace are the outer's.
  IFirstFace* pFirst = nullptr;
  IUnknown* punk = nullptr;
  ASSERT_EQ(S_OK, outer.QueryInterface(IID_IFirstFace, reinterpret_cast<void**>(&pFirst)));
  ASSERT_EQ(S_OK, outer.QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&punk)));
  EXPECT_EQ(10, pFirst->First());
  EXPECT_EQ(static_cast<IUnknown*>(static_cast<IFirstFace*>(&outer)), punk);
  // One owner's reference plus pFirst and punk.
  EXPECT_EQ(3u, outer.Refs());

  // The rest is the inner object's, counted on it.
  ISecondFace* pSecond = nullptr;
  ASSERT_EQ(S_OK, outer.QueryInterface(IID_ISecondFace, reinterpret_cast<void**>(&pSecond)));
  EXPECT_EQ(2, pSecond->Second());
  // The inner object's own reference plus pSecond. The outer count stays at 3, because a delegated
  // query returns a pointer counted on the inner object alone.
  EXPECT_EQ(2u, inner.Refs());
  EXPECT_EQ(3u, outer.Refs());
  void* pv = reinterpret_cast<void*>(0xdeadbeef);
  // Now the refusal comes from the inner object, and the result pointer must still end up null.
  EXPECT_EQ(E_NOINTERFACE, outer.QueryInterface(IID_IUnanswered, &pv));
  EXPECT_EQ(nullptr, pv);
  EXPECT_EQ(E_POINTER, outer.QueryInterface(IID_ISecondFace, nullptr));

  // This release goes to the inner object and the next two to the outer one, which brings each
  // back to its initial 1.
  pSecond->Release();
  pFirst->Release();
  punk->Release();
  EXPECT_EQ(1u, inner.Refs());
  EXPECT_EQ(1u, outer.Refs());
}

}  // namespace
