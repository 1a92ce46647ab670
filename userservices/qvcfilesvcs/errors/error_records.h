// Error records: the lines that make up the descriptions the component publishes with a failure.
//
// A record reads <QVError Desc="..." Src="..." HR="..." />: "<QVError ", then attributes, each
// written as name, "=", a double quote, the value and a double quote followed by one blank, then
// "/>". A description is a stack of records, newest first, joined by "\r\n". Values never contain
// a double quote (the writer puts an apostrophe in its place); nothing else is escaped.
#pragma once

#include <cstdint>

#include "platform/com/com.h"
#include "platform/com/owners.h"
#include "userservices/qvcfilesvcs/textbuffers/text_buffers.h"

namespace qv {

// "<QVError": a description that begins with these 8 characters (in any case) is made of records.
inline constexpr OLECHAR kRecordTag[] = OLESTR("<QVError");
inline constexpr uint32_t kRecordTagChars = 8;
// The pieces of a record and of a description.
inline constexpr OLECHAR kRecordOpen[] = OLESTR("<QVError ");
inline constexpr uint32_t kRecordOpenChars = 9;
inline constexpr OLECHAR kRecordClose[] = OLESTR("/>");
inline constexpr OLECHAR kRecordSeparator[] = OLESTR("\r\n");

// True when text begins with "<QVError", compared without regard to case. Null is no record.
bool BeginsWithRecordTag(const OLECHAR* text) noexcept;

// Appends name="value" and one blank; every double quote of value becomes an apostrophe. A null
// value is written as an empty one.
void AppendAttribute(TextBuilder& text, const OLECHAR* name, const OLECHAR* value);

// Appends the attribute "HR": one of the eight status names (E_NOTIMPL, E_NOINTERFACE, E_POINTER,
// E_FAIL, E_UNEXPECTED, E_ACCESSDENIED, E_OUTOFMEMORY, E_INVALIDARG), otherwise "0x" and the
// code's 32 bits in lower-case hexadecimal without leading zeros.
void AppendHrAttribute(TextBuilder& text, HRESULT hr);

// The system's message for hr without its trailing line break, or "Unknown error 0x%0lX" of hr
// when the system has no message that fits 512 characters. Null only when the automation string
// cannot be allocated.
Bstr GetSystemMessage(HRESULT hr) noexcept;

// Appends one record per record of a host's error-record collection, from index 0 upwards,
// joined by "\r\n", each one also traced. A record reads
//   <QVError Desc="<its description>" Src="<its source>" HR="0x<its HRESULT>" />
// with Desc left out when the description is empty, and Src written as "OLEDB Interface::"
// followed by the registry form of the interface identifier of its basic information when the
// source is empty. What cannot be read contributes nothing of its own:
// - a record whose error information cannot be read has neither Desc nor a source of its own;
// - a record whose basic information cannot be read names the interface IID_NULL and carries, as
//   its HR, the failure with which the basic information was refused;
// - a record count that cannot be read counts as no records: nothing is appended.
void FormatHostErrorRecords(IErrorRecords* pRecords, TextBuilder& out);

// The "Desc" value of the first record of a description; a description that is no record
// (null included) is copied whole (null stays null). A record without "Desc" gives an empty text.
// NOTE: only the first record is searched: carriage returns are not blanks, so the name read
// after the first "/>" starts with "\r\n<QVError " and never equals "Desc".
// Null only for a null description, or when the automation string cannot be allocated.
Bstr ExtractDescAttribute(const OLECHAR* description);

// Reads the next attribute of a description from position, into name and value (both emptied
// first), and returns the position after it; null stays null. Blanks (space, tab, line feed) are
// skipped, then a "<QVError " tag (any case) with the blanks after it. A "/>" is stepped over and
// reads nothing. A name runs up to "=", which is skipped together with the character after it
// (the opening quote); the value runs up to the next double quote, which is skipped. The end of
// the text ends either early; the position returned never passes the terminator and, for any
// text that is not at its end, is beyond position.
const OLECHAR* ParseNextAttribute(const OLECHAR* position, TextBuilder& name, TextBuilder& value);

namespace detail {

// The length of a system message once one trailing line feed, and a carriage return before it,
// are removed. A text of a single character is kept as it is.
uint32_t TrimTrailingLineBreak(const OLECHAR* text, uint32_t length) noexcept;

}  // namespace detail

}  // namespace qv
