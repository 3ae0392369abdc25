// fmu_archive.cpp - unpacking an FMU with libzip, refusing entries that would leave the
// directory.
#include "fmu/fmu_archive.h"

#include <sys/stat.h>
#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace torv::fmu {

namespace fs = std::filesystem;

namespace {

// The largest entry taken: an FMU's binaries and description are far smaller, and a crafted
// archive must not fill the disk.
constexpr zip_uint64_t kLargestEntry = zip_uint64_t{1} << 30;
constexpr zip_uint64_t kLargestTotal = zip_uint64_t{4} << 30;

}  // namespace

bool safeEntryName(const std::string& name) {
  if (name.empty() || name.front() == '/' || name.find('\\') != std::string::npos) return false;
  if (name.find('\0') != std::string::npos || name.find(':') == 1) return false;
  std::size_t from = 0;
  while (from <= name.size()) {
    std::size_t slash = name.find('/', from);
    if (slash == std::string::npos) slash = name.size();
    if (name.compare(from, slash - from, "..") == 0 && slash - from == 2) return false;
    from = slash + 1;
  }
  return true;
}

UnpackedFmu::~UnpackedFmu() {
  if (directory_.empty()) return;
  std::error_code ignored;
  fs::remove_all(directory_, ignored);
}

bool UnpackedFmu::unpack(const std::string& zipPath, std::string& error) {
  int code = 0;
  zip_t* archive = zip_open(zipPath.c_str(), ZIP_RDONLY, &code);
  if (archive == nullptr) {
    zip_error_t z;
    zip_error_init_with_code(&z, code);
    error = "FMU " + zipPath + ": cannot open it as a zip archive (" + zip_error_strerror(&z) + ")";
    zip_error_fini(&z);
    return false;
  }
  std::string pattern = (fs::temp_directory_path() / "torv_fmu_XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    error = "FMU " + zipPath + ": cannot make a temporary directory (" + std::strerror(errno) + ")";
    zip_discard(archive);
    return false;
  }
  directory_ = pattern;
  bool ok = true;
  std::vector<char> buffer(1 << 16);
  zip_uint64_t unpacked = 0;  // bytes written, all entries
  const zip_int64_t entries = zip_get_num_entries(archive, 0);
  for (zip_int64_t k = 0; ok && k < entries; ++k) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive, static_cast<zip_uint64_t>(k), 0, &st) != 0 || st.name == nullptr) {
      error = "FMU " + zipPath + ": cannot read the archive's entry " + std::to_string(k);
      ok = false;
      break;
    }
    const std::string name = st.name;
    if (!safeEntryName(name)) {
      error = "FMU " + zipPath + ": refused the archive entry \"" + name +
              "\" (an absolute path or one with \"..\" would be written outside its directory)";
      ok = false;
      break;
    }
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, static_cast<zip_uint64_t>(k), 0, &opsys,
                                         &attributes) == 0 &&
        opsys == ZIP_OPSYS_UNIX && S_ISLNK(attributes >> 16)) {
      error = "FMU " + zipPath + ": refused the archive entry \"" + name + "\" (a symbolic link)";
      ok = false;
      break;
    }
    const fs::path target = fs::path(directory_) / name;
    std::error_code ec;
    if (name.back() == '/') {
      fs::create_directories(target, ec);
      if (ec) {
        error = "FMU " + zipPath + ": cannot make " + target.string() + " (" + ec.message() + ")";
        ok = false;
      }
      continue;
    }
    if ((st.valid & ZIP_STAT_SIZE) != 0 && st.size > kLargestEntry) {
      error = "FMU " + zipPath + ": the archive entry \"" + name + "\" is too large";
      ok = false;
      break;
    }
    fs::create_directories(target.parent_path(), ec);
    zip_file_t* in = zip_fopen_index(archive, static_cast<zip_uint64_t>(k), 0);
    std::FILE* out = ec ? nullptr : std::fopen(target.c_str(), "wb");
    if (in == nullptr || out == nullptr) {
      error = "FMU " + zipPath + ": cannot unpack \"" + name + "\"";
      ok = false;
    }
    zip_uint64_t total = 0;
    while (ok) {
      const zip_int64_t got = zip_fread(in, buffer.data(), buffer.size());
      if (got < 0) {
        error = "FMU " + zipPath + ": cannot read \"" + name + "\" from the archive";
        ok = false;
        break;
      }
      if (got == 0) break;
      total += static_cast<zip_uint64_t>(got);
      unpacked += static_cast<zip_uint64_t>(got);
      if (total > kLargestEntry || unpacked > kLargestTotal) {
        // A crafted archive may say less than it holds.
        error = "FMU " + zipPath + ": the archive entry \"" + name + "\" is too large";
        ok = false;
      } else if (std::fwrite(buffer.data(), 1, static_cast<std::size_t>(got), out) !=
                 static_cast<std::size_t>(got)) {
        error = "FMU " + zipPath + ": cannot write \"" + name + "\" while unpacking";
        ok = false;
      }
    }
    if (in != nullptr) zip_fclose(in);
    if (out != nullptr && std::fclose(out) != 0 && ok) {
      error = "FMU " + zipPath + ": cannot write \"" + name + "\" while unpacking";
      ok = false;
    }
  }
  zip_discard(archive);
  if (!ok) {
    std::error_code ignored;
    fs::remove_all(directory_, ignored);
    directory_.clear();
  }
  return ok;
}

}  // namespace torv::fmu
