// Reading a failure's description back as readable lines.
//
// The component describes a failure as a stack of error records, newest first, joined by
// "\r\n": each record is "<QVError " then attributes Desc, Src and HR, each written
// name="value" and followed by one blank, then "/>". Values never hold a double quote. A host's
// own error information is plain text instead, and may carry a collection of error records
// (IErrorRecords).
#pragma once

#include <vector>

#include "platform/com/com.h"
#include "tools/qvcfs/client_failure.h"
#include "tools/qvcfs/client_text.h"

namespace qv::cli {

// One line per record, in the order they stand (newest first). The record tag is matched
// without regard to case, as are the attribute names; attributes of other names are ignored. A
// description that is not entirely made of well-formed records is not guessed at: it gives one
// line holding the whole text. An empty description gives no line.
std::vector<ErrorLine> UnpackErrorRecords(const OleText& description);

// Takes the calling thread's error information (emptying the slot) and turns it into lines: the
// records of a description made of them; otherwise the records of the object's IErrorRecords
// collection when it has one (each with its own description and source), or else the plain
// description with the object's source. When there is no error information, or it has no text,
// one line holds the system's message for hr. Every line without its own code gets hr's name.
std::vector<ErrorLine> TakeThreadErrorLines(HRESULT hr);

// The system's message for hr without its line break; a generic sentence when it has none.
std::string SystemMessage(HRESULT hr);

// The lines with every repeated description dropped: a description that the component carries
// over from the host and the host's own record of it are shown once, with the source of
// whichever names one.
std::vector<ErrorLine> DistinctLines(std::vector<ErrorLine> lines);

}  // namespace qv::cli
