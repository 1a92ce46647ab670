/*
 * Carries a failing HRESULT and its COM error object through C++ exceptions and builds the stacked
 * records that describe the failure. SetResult collects the thread's error object after a failed
 * call. Raise and RaiseResult then add a record on top and throw a copy; a handler merges what it
 * caught through the Absorb functions, and Finish hands the error object back to the thread.
 * Records are built in ComposeRecord and published by PublishErrorInfo, which replaces both the
 * held object and the thread's.
 */
#include "userservices/qvcfilesvcs/errors/qv_exception.h"

#include <new>
#include <utility>

#include "userservices/qvcfilesvcs/errors/call_trace.h"
#include "userservices/qvcfilesvcs/errors/error_records.h"

namespace qv {
namespace {

// A description longer than the tag that is not made of records: it is rewritten as records.
bool IsForeignDescription(const Bstr& bstrDescription) {
  // A text of 8 characters or fewer, such as "Timeout", does not count as foreign, so
  // ComposeRecord stacks it as it stands.
  return bstrDescription.Length() > kRecordTagChars && !BeginsWithRecordTag(bstrDescription.Get());
}

Bstr DescriptionOf(IErrorInfo* pInfo) noexcept {
  Bstr bstrDescription;
  if (pInfo != nullptr && FAILED(pInfo->GetDescription(bstrDescription.Receive()))) {
    bstrDescription.Reset();
  }
  return bstrDescription;
}

Bstr SourceOf(IErrorInfo* pInfo) noexcept {
  Bstr bstrSource;
  if (pInfo != nullptr && FAILED(pInfo->GetSource(bstrSource.Receive()))) bstrSource.Reset();
  return bstrSource;
}

// The headline of a new record: the formatted text, else the "Desc" of the current
// description's first record, else the system message of hr.
void MakeHeadline(TextBuilder& buf, HRESULT hr, const OLECHAR* format, va_list args,
                  const Bstr& bstrCurrent) {
  if (format != nullptr) {
    buf.FormatV(format, args);
    return;
  }
  Bstr bstrHeadline = ExtractDescAttribute(bstrCurrent.Get());
  if (bstrHeadline.Length() == 0) bstrHeadline = GetSystemMessage(hr);
  buf.Assign(bstrHeadline.Get(), bstrHeadline.Length());
}

}  // namespace

// The copy shares the error object instead of cloning it; Absorb relies on that identity to
// recognise an exception thrown from its own object.
QVComException::QVComException(const QVComException& other) noexcept
    : hr_(other.hr_),
      spErrorInfo_(ComPtr<IErrorInfo>::Copy(other.spErrorInfo_.Get())),
      level_(other.level_),
      operation_(other.operation_) {}

QVComException& QVComException::operator=(const QVComException& other) noexcept {
  if (this != &other) {
    hr_ = other.hr_;
    spErrorInfo_ = ComPtr<IErrorInfo>::Copy(other.spErrorInfo_.Get());
    level_ = other.level_;
    operation_ = other.operation_;
  }
  return *this;
}

// Keeps only the pointer, so the name must outlive this object and the copies thrown from it.
void QVComException::SetOperation(const OLECHAR* name, int32_t level) noexcept {
  operation_ = name;
  level_ = level;
  if (name != nullptr) CallTrace::Instance().TraceEnter(level, name);
}

// Call it right after the failing call, before another one replaces the thread's error object.
// GetErrorInfo also empties the thread's slot, so from here on the object is held only here until
// it is published again.
void QVComException::SetResult(HRESULT hr) noexcept {
  hr_ = hr;
  spErrorInfo_.Reset();
  if (FAILED(hr) && GetErrorInfo(0, spErrorInfo_.Receive()) != S_OK) spErrorInfo_.Reset();
}

// Puts the held object back, since reading it emptied the thread's slot; with none held, the slot
// is left as it is.
HRESULT QVComException::Finish() noexcept {
  if (spErrorInfo_) SetErrorInfo(0, spErrorInfo_.Get());
  return hr_;
}

void QVComException::AddErrorRecord(const SourceLocation* location, HRESULT hr,
                                    const OLECHAR* format, ...) noexcept {
  va_list args;
  va_start(args, format);
  AddErrorRecordV(location, hr, format, args);
  va_end(args);
}

void QVComException::AddErrorRecordV(const SourceLocation* location, HRESULT hr,
                                     const OLECHAR* format, va_list args) noexcept {
  // A success code means "use the held result"; Raise and Absorb pass S_OK for this.
  if (hr >= 0) hr = hr_;
  try {
    ComposeRecord(location, hr, format, args);
  } catch (const std::bad_alloc&) {
    // The description is lost; the failure itself is still recorded and raised.
  } catch (const ComError&) {
    // Likewise: an automation string could not be allocated.
  }
  // Must follow ComposeRecord, which still needs the earlier hr_ to describe the failure beneath
  // the new record.
  if (FAILED(hr)) hr_ = hr;
}

// Puts the new record before the existing description. Example: with E_FAIL held, described as
// "Disk is full" from source "Store", adding "Cannot save" gives a record with Desc "Cannot save"
// and HR E_FAIL, a line break, then one with Desc "Disk is full", Src "Store" and HR E_FAIL.
void QVComException::ComposeRecord(const SourceLocation* location, HRESULT hr,
                                   const OLECHAR* format, va_list args) {
  OLECHAR descriptionStackBuf[kRecordChars];
  TextBuilder description(descriptionStackBuf, kRecordChars);

  Bstr bstrCurrent = GetCurrentDescription();
  if (IsForeignDescription(bstrCurrent)) {
    bstrCurrent.Reset();
    bstrCurrent = NormalizeHeldError();
  }

  if (FAILED(hr)) {
    if (location != nullptr) {
      CallTrace::Instance().TraceLocation(*location, OLESTR("!!!! QVComException Error !!!!"));
    }
    description.Append(kRecordOpen);
    OLECHAR headlineStackBuf[kHeadlineChars];
    TextBuilder headline(headlineStackBuf, kHeadlineChars);
    MakeHeadline(headline, hr, format, args, bstrCurrent);
    if (headline.Length() != 0) AppendAttribute(description, OLESTR("Desc"), headline.Text());
    AppendHrAttribute(description, hr);
    description.Append(kRecordClose);
    CallTrace::Instance().TraceError(description.Text());
  }

  if (bstrCurrent.Length() != 0) {
    // The separator goes between records: a description that is only republished gets none.
    if (description.Length() != 0) description.Append(kRecordSeparator);
    description.Append(bstrCurrent.Get(), bstrCurrent.Length());
  }
  if (description.Length() != 0) PublishErrorInfo(description, nullptr, nullptr);
}

// The held object and the thread's are replaced only once the new one is complete; an early return
// leaves both untouched and the caller's copy empty.
void QVComException::PublishErrorInfo(const TextBuilder& text, const OLECHAR* source,
                                      Bstr* pCopy) noexcept {
  if (pCopy != nullptr) pCopy->Reset();
  ComPtr<ICreateErrorInfo> spCreate;
  if (FAILED(CreateErrorInfo(spCreate.Receive())) || !spCreate) return;

  // Declared outside the block because source may point into it until SetSource has run.
  Bstr bstrHeldSource;
  if (source == nullptr || *source == 0) {
    source = operation_;
    if (source == nullptr && spErrorInfo_) {
      bstrHeldSource = SourceOf(spErrorInfo_.Get());
      source = bstrHeldSource.Get();
    }
  }
  if (source != nullptr && FAILED(spCreate->SetSource(const_cast<LPOLESTR>(source)))) return;

  Bstr bstrCopy;
  if (text.Length() != 0) {
    if (FAILED(spCreate->SetDescription(const_cast<LPOLESTR>(text.Text())))) return;
    if (pCopy != nullptr) bstrCopy = Bstr(SysAllocStringLen(text.Text(), text.Length()));
  }

  ComPtr<IErrorInfo> spInfo;
  if (FAILED(spCreate.As(IID_IErrorInfo, &spInfo)) || !spInfo) return;
  spErrorInfo_ = std::move(spInfo);
  SetErrorInfo(0, spErrorInfo_.Get());
  if (pCopy != nullptr) *pCopy = std::move(bstrCopy);
}

// With no object held, this takes the thread's and releases it after reading, so the slot stays
// empty until something is published.
Bstr QVComException::GetCurrentDescription() noexcept {
  Bstr bstrDescription;
  if (spErrorInfo_) {
    bstrDescription = DescriptionOf(spErrorInfo_.Get());
  } else {
    ComPtr<IErrorInfo> spThreadInfo;
    if (GetErrorInfo(0, spThreadInfo.Receive()) == S_OK) {
      bstrDescription = DescriptionOf(spThreadInfo.Get());
    }
  }
  if (bstrDescription.Length() == 0 && FAILED(hr_)) bstrDescription = GetSystemMessage(hr_);
  return bstrDescription;
}

// Returns the rewritten text, or an empty one when hr_ is no failure, the description already
// consists of records, or publishing fails.
Bstr QVComException::NormalizeHeldError() {
  Bstr bstrOut;
  if (!FAILED(hr_)) return bstrOut;

  TextBuilder text;
  Bstr bstrSource = SourceOf(spErrorInfo_.Get());

  ComPtr<IErrorRecords> spRecords;
  ULONG cRecords = 0;
  // A host's record collection takes precedence over the plain description; an empty or unreadable
  // one falls through to the single record below.
  if (spErrorInfo_ && SUCCEEDED(spErrorInfo_.As(IID_IErrorRecords, &spRecords)) && spRecords &&
      SUCCEEDED(spRecords->GetRecordCount(&cRecords)) && cRecords != 0) {
    FormatHostErrorRecords(spRecords.Get(), text);
  } else {
    Bstr bstrDescription = DescriptionOf(spErrorInfo_.Get());
    if (bstrDescription.Length() > kRecordTagChars && BeginsWithRecordTag(bstrDescription.Get())) {
      return bstrOut;
    }
    text.Append(kRecordOpen);
    if (bstrDescription.Length() == 0) bstrDescription = GetSystemMessage(hr_);
    if (bstrDescription.Length() != 0) {
      AppendAttribute(text, OLESTR("Desc"), bstrDescription.Get());
    }
    if (bstrSource.Length() != 0) AppendAttribute(text, OLESTR("Src"), bstrSource.Get());
    AppendHrAttribute(text, hr_);
    text.Append(kRecordClose);
  }

  CallTrace::Instance().TraceError(text.Text());
  PublishErrorInfo(text, bstrSource.Get(), &bstrOut);
  return bstrOut;
}

// The same error object on both sides means the exception was thrown from this object and its
// record is already there, so only the location is traced. Otherwise the caught failure moves
// here, and a named operation adds its own record, which repeats the newest headline.
void QVComException::Absorb(const SourceLocation& location, QVComException& caught) noexcept {
  if (spErrorInfo_ && spErrorInfo_.Get() == caught.spErrorInfo_.Get()) {
    CallTrace::Instance().TraceLocation(location, OLESTR("~~~~ Caught QVComException ~~~~"));
    return;
  }
  spErrorInfo_ = std::move(caught.spErrorInfo_);
  hr_ = caught.hr_;
  caught.hr_ = S_OK;
  if (operation_ != nullptr) AddErrorRecord(nullptr, S_OK, nullptr);
}

void QVComException::AbsorbComError(const SourceLocation& location,
                                    const ComError& caught) noexcept {
  ComPtr<IErrorInfo> spCaughtInfo(caught.ErrorInfo());
  // The local object in AbsorbFailure reads its current description from the thread's slot, so an
  // existing stack of records ends up beneath the new one.
  if (spCaughtInfo) SetErrorInfo(0, spCaughtInfo.Get());
  AbsorbFailure(location, ResultOfComError(caught), nullptr);
}

void QVComException::AbsorbFailure(const SourceLocation& location, HRESULT hr,
                                   const OLECHAR* headline) noexcept {
  QVComException local;
  if (headline != nullptr) {
    // Passed as an argument, not as the format, so a percent sign in the headline stays literal.
    local.AddErrorRecord(&location, hr, OLESTR("%s"), headline);
  } else {
    local.AddErrorRecord(&location, hr, nullptr);
  }
  local.hr_ = hr;
  Absorb(location, local);
}

// Uses the result already held, so SetResult or an earlier record must have set a failure first.
void Raise(QVComException& xhr, const SourceLocation& location, const OLECHAR* format, ...) {
  va_list args;
  va_start(args, format);
  xhr.AddErrorRecordV(&location, S_OK, format, args);
  va_end(args);
  throw QVComException(xhr);
}

void RaiseResult(QVComException& xhr, HRESULT hr, const OLECHAR* format, ...) {
  va_list args;
  va_start(args, format);
  xhr.AddErrorRecordV(nullptr, hr, format, args);
  va_end(args);
  // Set again because AddErrorRecordV does not store a success code.
  xhr.hr_ = hr;
  throw QVComException(xhr);
}

void RethrowUnknown(QVComException& xhr, const SourceLocation& location) {
  CallTrace::Instance().TraceLocation(location, OLESTR("!!!! Unhandled Exception !!!!"));
  // Needs an exception in flight; without one, a bare throw ends the process.
  throw;
}

namespace detail {

// Call only from inside a catch block: the current exception is rethrown and caught again at once,
// so that its location is traced and it can be turned into an HRESULT.
void AbsorbOtherException(QVComException& xhr, const SourceLocation& handlerSite) noexcept {
  try {
    RethrowUnknown(xhr, handlerSite);
  } catch (...) {
    const HRESULT hr = ResultOfCurrentException();
    // Running out of memory reads as its system message; anything else is named as unhandled.
    xhr.AbsorbFailure(handlerSite, hr,
                      hr == E_OUTOFMEMORY ? nullptr : OLESTR("Unhandled exception"));
  }
}

}  // namespace detail

}  // namespace qv
