// One error slot per thread for the whole process: a shared object that carries its own copy of
// the COM layer and exports nothing of it still shares the slot with the program that loads it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/com/com.h"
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

}  // namespace
