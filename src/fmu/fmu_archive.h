// fmu_archive.h - unpacking an FMU (a zip archive) into a private temporary directory.
#ifndef TORV_FMU_FMU_ARCHIVE_H
#define TORV_FMU_FMU_ARCHIVE_H

#include <string>

namespace torv::fmu {

// A directory made for one FMU, removed with everything in it when the object goes.
class UnpackedFmu {
 public:
  UnpackedFmu() = default;
  UnpackedFmu(const UnpackedFmu&) = delete;
  UnpackedFmu& operator=(const UnpackedFmu&) = delete;
  ~UnpackedFmu();

  // Unpacks the archive at `zipPath`. An archive is outside input: an entry whose name is
  // absolute, holds a ".." component or a backslash, or is a link is refused, so nothing is
  // written outside the directory. False with `error` set (naming the FMU) on any failure;
  // whatever was written is removed.
  bool unpack(const std::string& zipPath, std::string& error);

  const std::string& directory() const { return directory_; }

 private:
  std::string directory_;
};

// Whether an archive entry's name stays inside the directory it is unpacked into.
bool safeEntryName(const std::string& name);

}  // namespace torv::fmu

#endif
