// Our checksum against the platform's own, MapFileAndCheckSumW, on the program images that the
// system folder holds. Windows only: the image-help library is the oracle. Wine's answers for
// files that are not images differ from Windows', so only images are compared.
#include <gtest/gtest.h>

#include <windows.h>
#include <imagehlp.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"
#include "userservices/qvcfilesvcs/main/local_files.h"

namespace {

namespace fs = std::filesystem;

// Windows file names ignore case, so KERNEL32.DLL has to count as well.
bool IsProgramImageName(const fs::path& path) {
  std::wstring extension = path.extension().wstring();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
  return extension == L".dll" || extension == L".exe";
}

TEST(ChecksumOracleTest, MatchesMapFileAndCheckSumOnTheSystemFoldersImages) {
  WCHAR system[MAX_PATH];
  const UINT length = ::GetSystemDirectoryW(system, MAX_PATH);
  ASSERT_GT(length, 0u);
  // GetSystemDirectoryW returns 0 on failure and the size it needs if the buffer is too small, so
  // a length is good only between the two.
  ASSERT_LT(length, static_cast<UINT>(MAX_PATH));
  std::vector<fs::path> images;
  std::error_code ec;
  // With an error code an unreadable folder gives an empty loop instead of an exception; the
  // minimum count at the end then fails the test.
  for (const fs::directory_entry& entry : fs::directory_iterator(system, ec)) {
    if (entry.is_regular_file(ec) && IsProgramImageName(entry.path())) {
      images.push_back(entry.path());
    }
  }
  std::sort(images.begin(), images.end());

  int compared = 0;
  int odd = 0;
  for (const fs::path& image : images) {
    DWORD dwHeaderSum = 0;
    DWORD dwOracle = 0;
    if (::MapFileAndCheckSumW(image.c_str(), &dwHeaderSum, &dwOracle) != CHECKSUM_SUCCESS) {
      // A file that the oracle cannot open or map offers nothing to compare with.
      continue;
    }
    SCOPED_TRACE(image.string());
    // A start value other than zero, so a result that was never written is unlikely to match the
    // oracle.
    DWORD dwCheckSum = 0xdeadbeef;
    ASSERT_EQ(S_OK, qv::ComputeFileChecksum(image.c_str(), &dwCheckSum));
    EXPECT_EQ(dwOracle, dwCheckSum);
    ++compared;
    if (fs::file_size(image, ec) % 2 != 0) ++odd;
  }
  std::printf("compared %d program images of %s (%d of odd length) with MapFileAndCheckSumW\n",
              compared, fs::path(system).string().c_str(), odd);
  // Keeps the test from passing when nearly every file was skipped.
  EXPECT_GE(compared, 50);
}

// Images made up for the borrow rule: stored checksums whose halves exceed the partial sum or
// not, over random bytes of even and odd lengths.
TEST(ChecksumOracleTest, MatchesMapFileAndCheckSumOnMadeUpImages) {
  qv::testing::TempFolder folder;
  // A fixed seed gives the same bytes on every run, so a failing case can be repeated.
  std::mt19937 random(99);
  const uint32_t storedValues[] = {0, 0xFFFFFFFF, 0x0000FFFF, 0xFFFF0000, 0x00010001, 0x80008000};
  int compared = 0;
  for (size_t length : {size_t{1024}, size_t{1025}, size_t{70001}, size_t{300000}}) {
    for (uint32_t stored : storedValues) {
      SCOPED_TRACE(std::to_string(length) + " bytes, stored " + std::to_string(stored));
      std::string bytes(length, '\0');
      // Random bytes go in first; the header fields are then written over them.
      for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
      const uint32_t peOffset = 0x80;
      bytes[0] = 'M';
      bytes[1] = 'Z';
      // Offset 60 of the DOS header holds the position of the PE signature.
      std::memcpy(&bytes[60], &peOffset, 4);
      std::memcpy(&bytes[peOffset], "PE\0\0", 4);
      // Odd lengths are made PE32 and even ones PE32+.
      const uint16_t magic = (length % 2 != 0) ? 0x10B : 0x20B;
      std::memcpy(&bytes[peOffset + 24], &magic, 2);
      // The signature takes 4 bytes and the file header 20, so the optional header starts at 24.
      // Its checksum field lies 64 bytes in, at 88, in both formats.
      std::memcpy(&bytes[peOffset + 88], &stored, 4);
      qv::testing::WriteBytes(folder.Path("image.bin"), bytes);
      const std::wstring path = folder.Path("image.bin").wstring();
      DWORD dwHeaderSum = 0;
      DWORD dwOracle = 0;
      ASSERT_EQ(static_cast<DWORD>(CHECKSUM_SUCCESS),
                ::MapFileAndCheckSumW(path.c_str(), &dwHeaderSum, &dwOracle));
      // Shows that the oracle took the bytes for an image and found the checksum field where it
      // was written.
      ASSERT_EQ(stored, dwHeaderSum);
      DWORD dwCheckSum = 0xdeadbeef;
      ASSERT_EQ(S_OK, qv::ComputeFileChecksum(path.c_str(), &dwCheckSum));
      EXPECT_EQ(dwOracle, dwCheckSum);
      ++compared;
    }
  }
  // Four lengths times six stored values; unlike above, no image may be skipped.
  EXPECT_EQ(24, compared);
}

}  // namespace
