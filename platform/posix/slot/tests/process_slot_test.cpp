// One error slot per thread for the whole process: a shared object that carries its own copy of
// the COM layer and exports nothing of it still shares the slot with the program that loads it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/com/com.h"
#include "platform/com/large_blocks.h"
#include "platform/com/owners.h"

namespace {

using OleText = std::basic_string<OLECHAR>;

class ProcessSlotTest : public ::testing::Test {
 protected:
  ProcessSlotTest() {
    module_ = dlopen(QV_SLOT_MODULE, RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(nullptr, module_) << dlerror();
    if (module_ == nullptr) return;
    publish_ = reinterpret_cast<PublishFn>(dlsym(module_, "SlotModulePublish"));
    take_ = reinterpret_cast<TakeFn>(dlsym(module_, "SlotModuleTakeDescription"));
    // The module's own copies are private to it, as in the component's library.
    EXPECT_EQ(nullptr, dlsym(module_, "SetErrorInfo"));
  }
  ~ProcessSlotTest() override {
    SetErrorInfo(0, nullptr);
    if (module_ != nullptr) dlclose(module_);
  }

  static void PublishHere(const OLECHAR* description) {
    qv::ComPtr<ICreateErrorInfo> spCreate;
    ASSERT_EQ(S_OK, CreateErrorInfo(spCreate.Receive()));
    spCreate->SetDescription(const_cast<OLECHAR*>(description));
    qv::ComPtr<IErrorInfo> spInfo;
    ASSERT_EQ(S_OK, spCreate.As(IID_IErrorInfo, &spInfo));
    ASSERT_EQ(S_OK, SetErrorInfo(0, spInfo.Get()));
  }

  static OleText TakeHere() {
    qv::ComPtr<IErrorInfo> spInfo;
    if (GetErrorInfo(0, spInfo.Receive()) != S_OK) return OLESTR("(none)");
    qv::Bstr text;
    spInfo->GetDescription(text.Receive());
    return text.Text();
  }

  using PublishFn = HRESULT (*)(const OLECHAR*);
  using TakeFn = BSTR (*)();
  void* module_ = nullptr;
  PublishFn publish_ = nullptr;
  TakeFn take_ = nullptr;
};

TEST_F(ProcessSlotTest, WhatTheModuleLeavesTheProgramTakes) {
  ASSERT_NE(nullptr, publish_);
  ASSERT_EQ(S_OK, publish_(OLESTR("described in the module")));
  EXPECT_EQ(OleText(OLESTR("described in the module")), TakeHere());
  EXPECT_EQ(OleText(OLESTR("(none)")), TakeHere()) << "taking empties the slot";
}

TEST_F(ProcessSlotTest, WhatTheProgramLeavesTheModuleTakes) {
  ASSERT_NE(nullptr, take_);
  PublishHere(OLESTR("described by the program"));
  qv::Bstr text(take_());
  EXPECT_EQ(OleText(OLESTR("described by the program")), OleText(text.Text()));
  qv::Bstr again(take_());
  EXPECT_EQ(nullptr, again.Get()) << "taking empties the slot";
}

TEST_F(ProcessSlotTest, EachThreadHasItsOwnSlot) {
  ASSERT_NE(nullptr, publish_);
  ASSERT_EQ(S_OK, publish_(OLESTR("this thread's")));
  OleText seenElsewhere;
  std::thread other([&] { seenElsewhere = TakeHere(); });
  other.join();
  EXPECT_EQ(OleText(OLESTR("(none)")), seenElsewhere);
  EXPECT_EQ(OleText(OLESTR("this thread's")), TakeHere());
}

// A large automation string made by one copy of the layer is known to every other, and freed by
// any copy it is forgotten by all: a host reads the component's request by its length.
TEST_F(ProcessSlotTest, EveryCopyKnowsTheLargeStringsOfEveryOther) {
  auto allocate = reinterpret_cast<BSTR (*)(UINT)>(dlsym(module_, "SlotModuleAllocate"));
  auto release = reinterpret_cast<void (*)(BSTR)>(dlsym(module_, "SlotModuleFree"));
  ASSERT_NE(nullptr, allocate);
  ASSERT_NE(nullptr, release);
  constexpr UINT kLarge = 3u << 20;  // 6 MiB of text
  size_t cch = 0;

  BSTR fromModule = allocate(kLarge);
  ASSERT_NE(nullptr, fromModule);
  EXPECT_TRUE(qv::plat::KnownAutomationStringLength(fromModule, &cch));
  EXPECT_EQ(kLarge, cch);
  const OLECHAR* const freedHere = fromModule;
  SysFreeString(fromModule);
  EXPECT_FALSE(qv::plat::KnownAutomationStringLength(freedHere, &cch));

  BSTR fromProgram = SysAllocStringLen(nullptr, kLarge);
  ASSERT_NE(nullptr, fromProgram);
  EXPECT_TRUE(qv::plat::KnownAutomationStringLength(fromProgram, &cch));
  const OLECHAR* const freedThere = fromProgram;
  release(fromProgram);
  EXPECT_FALSE(qv::plat::KnownAutomationStringLength(freedThere, &cch));
}

}  // namespace
