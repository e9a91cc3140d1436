#pragma once
// Where uploaded media files are kept. Behind an interface so that object
// storage can take the place of the local folder. Keys are made here, never
// taken from a request; a key names one file and nothing else.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace skivra::server::store {

namespace media_error {
inline constexpr std::string_view kNoSpace = "media: not enough free disk space";
inline constexpr std::string_view kOverSize = "media: more bytes than were declared";
inline constexpr std::string_view kShort = "media: fewer bytes than were declared";
inline constexpr std::string_view kBadKey = "media: not a media key";
inline constexpr std::string_view kMissing = "media: no such file";
}  // namespace media_error

// One file being written. Dropped without commit(), it leaves nothing behind.
class MediaWriter {
 public:
  virtual ~MediaWriter() = default;
  // Refuses (kOverSize) a piece that would go past the size declared at begin().
  virtual base::Status write(std::string_view piece) = 0;
  // Makes the file visible under its key once exactly the declared size was written.
  virtual base::Status commit() = 0;
};

class MediaStore {
 public:
  virtual ~MediaStore() = default;
  // A fresh key, and whether a text can be one.
  static std::string new_key();
  static bool valid_key(std::string_view key);

  // Starts writing `size` bytes under `key`, replacing the file when it
  // exists. Refused with kNoSpace when the disk could run short.
  virtual base::Result<std::unique_ptr<MediaWriter>> begin(std::string_view key,
                                                           std::uint64_t size) = 0;
  // A path the decoders can read the file from.
  virtual base::Result<std::filesystem::path> local_path(std::string_view key) const = 0;
  virtual base::Status remove(std::string_view key) = 0;
};

// Files in one folder under the data folder. An upload reserves its declared
// size at begin(), so that uploads running at once together never leave the
// disk with less than `min_free_bytes`.
class FolderMediaStore final : public MediaStore {
 public:
  static base::Result<std::unique_ptr<FolderMediaStore>> open(std::filesystem::path folder,
                                                              std::uint64_t min_free_bytes);

  base::Result<std::unique_ptr<MediaWriter>> begin(std::string_view key,
                                                   std::uint64_t size) override;
  base::Result<std::filesystem::path> local_path(std::string_view key) const override;
  base::Status remove(std::string_view key) override;

 private:
  friend class FolderWriter;
  FolderMediaStore(std::filesystem::path folder, std::uint64_t min_free_bytes)
      : folder_(std::move(folder)), min_free_bytes_(min_free_bytes) {}
  void release(std::uint64_t bytes);

  const std::filesystem::path folder_;
  const std::uint64_t min_free_bytes_;
  std::mutex mutex_;
  std::uint64_t reserved_ = 0;  // declared bytes of the writers still open; guarded by mutex_
};

}  // namespace skivra::server::store
