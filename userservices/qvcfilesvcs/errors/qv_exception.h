// The operation status, which is also the component's exception type.
//
// An operation that publishes descriptions keeps one QVComException as its running status for
// the whole call: it records every tested result, raises a copy of itself when a result is a
// failure, catches the copy (or any other exception) at the end of one protected region and
// finally returns the recorded HRESULT. On failure the calling thread's error information is
// left with a description made of error records (error_records.h), newest first, whose source is
// the operation's name when it has one.
//
//   QVComException xhr;
//   xhr.SetOperation(OLESTR("Main::GetFile"), 1);
//   qv::Protect(xhr, QV_HERE, [&] {
//     QV_CHECK(xhr, spWsp->CreateCommand(spCall.Receive()));
//     ...
//   });
//   return xhr.Finish();
#pragma once

#include <cstdarg>
#include <cstdint>

#include "platform/com/com.h"
#include "platform/com/owners.h"
#include "userservices/qvcfilesvcs/errors/source_location.h"
#include "userservices/qvcfilesvcs/textbuffers/text_buffers.h"

// A guarded step: records the HRESULT of expr in the status and raises the status, tagged with
// this file and line, when it is a failure.
#define QV_CHECK(xhr, expr)                                   \
  do {                                                        \
    (xhr).SetResult(expr);                                    \
    if (!(xhr).Succeeded()) ::qv::Raise((xhr), QV_HERE);      \
  } while (false)

namespace qv {

class QVComException;

// A failure that is no call's result: stacks a record for hr with the formatted headline,
// records hr and throws a copy of the status.
[[noreturn]] void RaiseResult(QVComException& xhr, HRESULT hr, const OLECHAR* format, ...);

class QVComException {
 public:
  // In-place room for a new record with the description below it, and for its headline.
  static constexpr uint32_t kRecordChars = 5102;
  static constexpr uint32_t kHeadlineChars = 2056;

  // S_OK, nothing held, level 0, no operation name.
  QVComException() noexcept = default;
  // Copies share the held error information: its count is raised, and each copy releases its
  // own reference.
  QVComException(const QVComException& other) noexcept;
  QVComException& operator=(const QVComException& other) noexcept;
  ~QVComException() = default;

  // Names the operation (the name is borrowed: normally a literal) and the level of its entry
  // trace; a named operation's entry is traced.
  void SetOperation(const OLECHAR* name, int32_t level) noexcept;

  // Records hr and releases the held error information. For a failure the thread's current
  // error information is taken over (emptying the thread's slot); none when the thread has none.
  void SetResult(HRESULT hr) noexcept;

  bool Succeeded() const noexcept { return hr_ >= 0; }

  // Makes the held error information the thread's current one again (when there is some) and
  // returns the recorded HRESULT. The held reference stays until the status is destroyed.
  HRESULT Finish() noexcept;

  // Stacks a new error record on top of the current description and publishes it. hr of 0 or
  // above stands for the recorded HRESULT. With a format (printf-style, see TextBuilder::Format)
  // the headline is the formatted text; without, it is the "Desc" of the current description's
  // first record, or the system message of hr. A failing hr is recorded afterwards.
  // NOTE: when memory runs out while the record is composed, the description is lost but the
  // HRESULT is still recorded; nothing is thrown.
  void AddErrorRecord(const SourceLocation* location, HRESULT hr, const OLECHAR* format,
                      ...) noexcept;
  void AddErrorRecordV(const SourceLocation* location, HRESULT hr, const OLECHAR* format,
                       va_list args) noexcept;

  // Creates a new error-information object with the text as description (none when empty) and
  // a source (the given one when not empty; else the operation name; else the held object's),
  // holds it and makes it the thread's current one. pCopy (may be null) is emptied first and
  // receives its own copy of the published text. When the object cannot be created nothing is
  // published and the held error information is unchanged.
  void PublishErrorInfo(const TextBuilder& text, const OLECHAR* source, Bstr* pCopy) noexcept;

  // The description the status stands on: the held error information's; else that of the
  // thread's current error information, which is taken (emptying the slot) and released; else,
  // for a recorded failure, the system message of the recorded HRESULT. Null when there is none.
  Bstr GetCurrentDescription() noexcept;

  // For a recorded failure, rewrites the held error information as error records (one per host
  // record when it offers a non-empty IErrorRecords collection, otherwise one with its
  // description, or the system message, its source and the recorded HR), publishes them with
  // the held object's source and returns their text. Null when the recorded HRESULT is no
  // failure, when the held description is already made of records (nothing is published then),
  // or when nothing could be published.
  Bstr NormalizeHeldError();

  // Catch translation for the component's own exception. A copy of this very status (it holds the
  // same error-information object) is only traced. Otherwise the caught status's error
  // information and HRESULT move into this one (the caught one keeps S_OK and nothing held) and a
  // named operation stacks one more record, published with its name as source.
  void Absorb(const SourceLocation& location, QVComException& caught) noexcept;

  // Catch translation for an automation-string owner's ComError: its error information, if any,
  // becomes the thread's current one, a record for its HRESULT is composed in a fresh status and
  // absorbed. A ComError that carries no failure code is taken as E_UNEXPECTED: an operation that
  // was cut short never reports success.
  void AbsorbComError(const SourceLocation& location, const ComError& caught) noexcept;

  // Catch translation for any other failure that ends an operation: a record with the headline
  // (the system message of hr when null) is composed in a fresh status and absorbed.
  void AbsorbFailure(const SourceLocation& location, HRESULT hr, const OLECHAR* headline) noexcept;

  HRESULT Result() const noexcept { return hr_; }
  // The held error information, borrowed (null when nothing is held).
  IErrorInfo* HeldErrorInfo() const noexcept { return spErrorInfo_.Get(); }
  int32_t Level() const noexcept { return level_; }
  const OLECHAR* Operation() const noexcept { return operation_; }

 private:
  friend void RaiseResult(QVComException& xhr, HRESULT hr, const OLECHAR* format, ...);

  void ComposeRecord(const SourceLocation* location, HRESULT hr, const OLECHAR* format,
                     va_list args);

  HRESULT hr_ = S_OK;
  ComPtr<IErrorInfo> spErrorInfo_;
  int32_t level_ = 0;
  const OLECHAR* operation_ = nullptr;
};

// Stacks a record for the recorded failure (AddErrorRecord with hr 0) and throws a copy of the
// status.
[[noreturn]] void Raise(QVComException& xhr, const SourceLocation& location,
                        const OLECHAR* format = nullptr, ...);

// Traces "!!!! Unhandled Exception !!!!" at the location and re-raises the exception being
// handled, unchanged. Call it only from inside a handler.
[[noreturn]] void RethrowUnknown(QVComException& xhr, const SourceLocation& location);

namespace detail {

// The handler for exceptions of any other kind, called from inside their handler: traces them
// through RethrowUnknown and absorbs std::bad_alloc as E_OUTOFMEMORY (headline: the system
// message), anything else as E_UNEXPECTED (headline "Unhandled exception").
void AbsorbOtherException(QVComException& xhr, const SourceLocation& handlerSite) noexcept;

}  // namespace detail

// Runs body as an operation's protected region: a QVComException is absorbed, a ComError turned
// into a record, and any other exception traced and turned into a failure, so that nothing
// leaves it. handlerSite is the location traced for the handlers (QV_HERE at the call).
template <typename Body>
void Protect(QVComException& xhr, const SourceLocation& handlerSite, Body&& body) noexcept {
  try {
    body();
  } catch (QVComException& caught) {
    xhr.Absorb(handlerSite, caught);
  } catch (const ComError& caught) {
    xhr.AbsorbComError(handlerSite, caught);
  } catch (...) {
    detail::AbsorbOtherException(xhr, handlerSite);
  }
}

}  // namespace qv
