// The component's own printf-style formatter, and TextBuilder::Format over it.
//
// The formatter does not use the C library's wide printf: its %s, %ld and %c differ between the
// Windows and POSIX runtimes, and texts must read the same on every client.
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <functional>

#include "platform/com/owners.h"
#include "userservices/qvcfilesvcs/textbuffers/buffer_allocation.h"
#include "userservices/qvcfilesvcs/textbuffers/text_buffers.h"

namespace qv {

using textbuffers_detail::AllocateBlock;

namespace {

// Widths and precisions are held to this, so no count of output characters can overflow.
constexpr uint32_t kMaxField = 0x7FFFFFFFu;

// Writes what fits in front of the terminator's place and counts every character, so that the
// full length is known even when the text is cut.
class Output {
 public:
  Output(OLECHAR* dest, uint32_t capacity)
      : dest_(capacity != 0 ? dest : nullptr), room_(dest_ != nullptr ? capacity - 1 : 0) {}

  void Put(OLECHAR c) {
    if (count_ < room_) dest_[count_] = c;
    ++count_;
  }
  void Fill(OLECHAR c, uint64_t n) {
    for (uint64_t i = count_; i < room_ && i < count_ + n; ++i) dest_[i] = c;
    count_ += n;
  }
  void Write(const OLECHAR* p, uint64_t n) {
    if (count_ < room_) {
      uint64_t fits = n < room_ - count_ ? n : room_ - count_;
      std::memcpy(dest_ + count_, p, static_cast<size_t>(fits) * sizeof(OLECHAR));
    }
    count_ += n;
  }
  // Terminates what was written; the full length, held to the largest 32-bit count.
  uint32_t Finish() {
    if (dest_ != nullptr) dest_[count_ < room_ ? count_ : room_] = 0;
    return count_ < UINT32_MAX ? static_cast<uint32_t>(count_) : UINT32_MAX;
  }

 private:
  OLECHAR* dest_;
  uint64_t room_;
  uint64_t count_ = 0;
};

// Notes whether a text argument lies (partly) in [lo, hi): a builder must not format into
// storage that an argument is read from.
struct OverlapProbe {
  const OLECHAR* lo;
  const OLECHAR* hi;
  bool found = false;

  void Check(const OLECHAR* p, size_t cch) {
    std::less<const OLECHAR*> before;
    // The terminator is counted: it is read too.
    if (before(p, hi) && before(lo, p + cch + 1)) found = true;
  }
};

struct Directive {
  bool left = false;
  bool plus = false;
  bool space = false;
  bool zero = false;
  bool alternate = false;
  uint32_t width = 0;
  bool hasPrecision = false;
  uint32_t precision = 0;
};

bool IsDigit(OLECHAR c) { return c >= OLESTR('0') && c <= OLESTR('9'); }

// Reads digits at p into a count held to kMaxField.
uint32_t ReadCount(const OLECHAR*& p) {
  uint32_t n = 0;
  for (; IsDigit(*p); ++p) {
    uint32_t digit = static_cast<uint32_t>(*p - OLESTR('0'));
    n = n > (kMaxField - digit) / 10 ? kMaxField : n * 10 + digit;
  }
  return n;
}

uint32_t FieldFromArgument(int value) {
  int64_t v = value;
  if (v < 0) v = -v;
  return v > kMaxField ? kMaxField : static_cast<uint32_t>(v);
}

void PutPadded(Output& out, const Directive& d, const OLECHAR* text, uint64_t cch) {
  uint64_t padding = d.width > cch ? d.width - cch : 0;
  if (!d.left) out.Fill(OLESTR(' '), padding);
  out.Write(text, cch);
  if (d.left) out.Fill(OLESTR(' '), padding);
}

void PutText(Output& out, const Directive& d, const OLECHAR* text, OverlapProbe* probe) {
  static const OLECHAR kNull[] = OLESTR("(null)");
  if (text == nullptr) text = kNull;
  size_t cch = 0;
  if (d.hasPrecision) {
    while (cch < d.precision && text[cch] != 0) ++cch;
  } else {
    cch = OleStrLen(text);
  }
  if (probe != nullptr) probe->Check(text, cch);
  PutPadded(out, d, text, cch);
}

void PutInteger(Output& out, const Directive& d, uint32_t magnitude, bool negative, bool isSigned,
                unsigned base, bool upper) {
  static const char kLower[] = "0123456789abcdef";
  static const char kUpper[] = "0123456789ABCDEF";
  const char* digitsOf = upper ? kUpper : kLower;
  const bool isZero = magnitude == 0;

  OLECHAR digits[10];
  size_t cDigits = 0;
  // Precision 0 prints no digit for the value 0.
  if (magnitude != 0 || !d.hasPrecision || d.precision != 0) {
    do {
      digits[sizeof(digits) / sizeof(digits[0]) - 1 - cDigits++] =
          static_cast<OLECHAR>(digitsOf[magnitude % base]);
      magnitude /= base;
    } while (magnitude != 0);
  }

  OLECHAR prefix[2];
  size_t cPrefix = 0;
  if (negative) prefix[cPrefix++] = OLESTR('-');
  else if (isSigned && d.plus) prefix[cPrefix++] = OLESTR('+');
  else if (isSigned && d.space) prefix[cPrefix++] = OLESTR(' ');
  // As in C, # gives no prefix to the value 0.
  if (base == 16 && d.alternate && !isZero) {
    prefix[cPrefix++] = OLESTR('0');
    prefix[cPrefix++] = upper ? OLESTR('X') : OLESTR('x');
  }

  uint64_t leadingZeros = d.hasPrecision && d.precision > cDigits ? d.precision - cDigits : 0;
  uint64_t total = cPrefix + leadingZeros + cDigits;
  uint64_t padding = d.width > total ? d.width - total : 0;
  bool zeroPad = d.zero && !d.left && !d.hasPrecision;

  if (!d.left && !zeroPad) out.Fill(OLESTR(' '), padding);
  out.Write(prefix, cPrefix);
  if (zeroPad) out.Fill(OLESTR('0'), padding);
  out.Fill(OLESTR('0'), leadingZeros);
  out.Write(digits + sizeof(digits) / sizeof(digits[0]) - cDigits, cDigits);
  if (d.left) out.Fill(OLESTR(' '), padding);
}

// Formats the whole text into out. Reads the arguments from *args.
void Render(Output& out, const OLECHAR* format, va_list* args, OverlapProbe* probe) {
  if (format == nullptr) return;
  const OLECHAR* p = format;
  while (*p != 0) {
    if (*p != OLESTR('%')) {
      const OLECHAR* run = p;
      while (*p != 0 && *p != OLESTR('%')) ++p;
      out.Write(run, static_cast<uint64_t>(p - run));
      continue;
    }
    const OLECHAR* start = p++;
    Directive d;
    for (;; ++p) {
      if (*p == OLESTR('-')) d.left = true;
      else if (*p == OLESTR('+')) d.plus = true;
      else if (*p == OLESTR(' ')) d.space = true;
      else if (*p == OLESTR('0')) d.zero = true;
      else if (*p == OLESTR('#')) d.alternate = true;
      else break;
    }
    if (*p == OLESTR('*')) {
      int width = va_arg(*args, int);
      if (width < 0) d.left = true;
      d.width = FieldFromArgument(width);
      ++p;
    } else {
      d.width = ReadCount(p);
    }
    if (*p == OLESTR('.')) {
      ++p;
      d.hasPrecision = true;
      if (*p == OLESTR('*')) {
        int precision = va_arg(*args, int);
        // A negative precision counts as none.
        d.hasPrecision = precision >= 0;
        d.precision = d.hasPrecision ? FieldFromArgument(precision) : 0;
        ++p;
      } else {
        d.precision = ReadCount(p);
      }
    }
    if (*p == OLESTR('l')) ++p;

    switch (*p) {
      case OLESTR('d'):
      case OLESTR('i'): {
        int32_t value = va_arg(*args, int32_t);
        auto bits = static_cast<uint32_t>(value);
        uint32_t magnitude = value < 0 ? 0u - bits : bits;
        PutInteger(out, d, magnitude, value < 0, true, 10, false);
        break;
      }
      case OLESTR('u'):
        PutInteger(out, d, va_arg(*args, uint32_t), false, false, 10, false);
        break;
      case OLESTR('x'):
        PutInteger(out, d, va_arg(*args, uint32_t), false, false, 16, false);
        break;
      case OLESTR('X'):
        PutInteger(out, d, va_arg(*args, uint32_t), false, false, 16, true);
        break;
      case OLESTR('c'): {
        OLECHAR c = static_cast<OLECHAR>(va_arg(*args, int));
        PutPadded(out, d, &c, 1);
        break;
      }
      case OLESTR('s'):
        PutText(out, d, va_arg(*args, const OLECHAR*), probe);
        break;
      case OLESTR('%'):
        out.Put(OLESTR('%'));
        break;
      default:
        // Not a directive of ours: shown as it stands, so the fault is visible in the text.
        if (*p != 0) ++p;
        out.Write(start, static_cast<uint64_t>(p - start));
        continue;
    }
    ++p;
  }
}

// The length of the formatted text; notes text arguments inside [lo, hi) when lo is not null.
uint32_t Measure(const OLECHAR* format, va_list args, const OLECHAR* lo, const OLECHAR* hi,
                 bool* overlaps) {
  va_list ap;
  va_copy(ap, args);
  Output out(nullptr, 0);
  OverlapProbe probe{lo, hi};
  Render(out, format, &ap, lo != nullptr ? &probe : nullptr);
  va_end(ap);
  *overlaps = probe.found;
  return out.Finish();
}

}  // namespace

uint32_t FormatText(OLECHAR* dest, uint32_t capacity, const OLECHAR* format, va_list args) {
  va_list ap;
  va_copy(ap, args);
  Output out(dest, capacity);
  Render(out, format, &ap, nullptr);
  va_end(ap);
  return out.Finish();
}

void TextBuilder::Format(const OLECHAR* format, ...) {
  va_list args;
  va_start(args, format);
  try {
    FormatV(format, args);
  } catch (...) {
    va_end(args);
    throw;
  }
  va_end(args);
}

void TextBuilder::FormatV(const OLECHAR* format, va_list args) {
  bool overlaps = false;
  uint32_t length = Measure(format, args, begin_, begin_ + capacity_, &overlaps);
  if (length < capacity_ && !overlaps) {
    FormatText(begin_, capacity_, format, args);
    end_ = begin_ + length;
    return;
  }
  if (length < capacity_) {
    // An argument is read from our own storage: format beside it, then copy the text in.
    HeapArray<OLECHAR> scratch(AllocateBlock<OLECHAR>(static_cast<size_t>(length) + 1));
    FormatText(scratch.Get(), length + 1, format, args);
    std::memcpy(begin_, scratch.Get(), (static_cast<size_t>(length) + 1) * sizeof(OLECHAR));
    end_ = begin_ + length;
    return;
  }
  // Growth doubles from the current capacity (512 for a builder without storage) by the rule of
  // Grow until the text fits. The old storage is freed only after formatting, since arguments
  // may point into it.
  uint32_t capacity = capacity_ != 0 ? capacity_ : 512;
  do {
    capacity = GrownCapacity(2ull * capacity);
  } while (length >= capacity);
  OLECHAR* storage = AllocateBlock<OLECHAR>(capacity);
  FormatText(storage, capacity, format, args);
  Adopt(storage, capacity, length);
}

}  // namespace qv
