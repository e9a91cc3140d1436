/*
 * Keeps uploaded media as files in one local folder. begin checks the key and the free disk space,
 * reserves the declared size under the mutex and opens a fresh part file next to the target; the
 * returned FolderWriter takes the bytes, and commit syncs and renames the part onto the key's
 * name. The writer's destructor releases the reservation in every case and removes the part file
 * unless commit succeeded, so each writer must be dropped before the store it refers to. open
 * clears part files left in the folder.
 */
#include "store/media_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "crypto/secrets.hpp"

namespace skivra::server::store {
namespace {

// Random bytes per generated key, the same count Meetings uses for its media keys.
constexpr std::size_t kKeyBytes = 24;
constexpr std::string_view kPartSuffix = ".part";

std::string system_error(std::string_view what) {
  // Reads errno, so it must be called right after the failing call, before anything else can
  // change errno.
  return "media: " + std::string(what) + ": " + std::strerror(errno);
}

}  // namespace

std::string MediaStore::new_key() { return crypto::random_token(kKeyBytes); }

bool MediaStore::valid_key(std::string_view key) {
  // One to 64 characters of letters, digits, '-' and '_'. With no '/' or '.' allowed, a key cannot
  // name a path outside the folder and never matches a part file's name, which always contains
  // '.'.
  if (key.empty() || key.size() > 64) return false;
  for (const char c : key) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!allowed) return false;
  }
  return true;
}

class FolderWriter final : public MediaWriter {
 public:
  FolderWriter(FolderMediaStore& store, int fd, std::filesystem::path part,
               std::filesystem::path target, std::uint64_t size)
      : store_(store), fd_(fd), part_(std::move(part)), target_(std::move(target)), size_(size) {}

  // The reservation is released whether or not the file was committed, so reserved_ only covers
  // writers still open.
  ~FolderWriter() override {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_) ::unlink(part_.c_str());
    store_.release(size_);
  }

  base::Status write(std::string_view piece) override {
    // Compared against the remaining room instead of adding to written_, which cannot overflow
    // since written_ never exceeds size_. With size 100 and 90 written, an 11-byte piece is
    // refused and nothing of it is written.
    if (piece.size() > size_ - written_)
      return std::unexpected(std::string(media_error::kOverSize));
    // write() may write fewer bytes than asked or be interrupted; the loop retries on EINTR and
    // continues from what was written.
    while (!piece.empty()) {
      const ssize_t n = ::write(fd_, piece.data(), piece.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(system_error("write failed"));
      piece.remove_prefix(static_cast<std::size_t>(n));
      written_ += static_cast<std::uint64_t>(n);
    }
    return {};
  }

  base::Status commit() override {
    if (written_ != size_) return std::unexpected(std::string(media_error::kShort));
    // The data reaches the disk before the rename makes it visible under the key.
    if (::fsync(fd_) != 0) return std::unexpected(system_error("sync failed"));
    ::close(fd_);
    // Marked closed so the destructor does not close the descriptor again.
    fd_ = -1;
    // rename replaces an existing file of that key in one step. On failure committed_ stays false
    // and the destructor deletes the part file.
    if (::rename(part_.c_str(), target_.c_str()) != 0) {
      return std::unexpected(system_error("rename failed"));
    }
    committed_ = true;
    return {};
  }

 private:
  FolderMediaStore& store_;
  int fd_;
  std::filesystem::path part_;
  std::filesystem::path target_;
  std::uint64_t size_;
  std::uint64_t written_ = 0;
  bool committed_ = false;
};

base::Result<std::unique_ptr<FolderMediaStore>> FolderMediaStore::open(
    std::filesystem::path folder, std::uint64_t min_free_bytes) {
  std::error_code ec;
  // An existing folder is no error; only a failure to make it is.
  std::filesystem::create_directory(folder, ec);
  if (ec) return std::unexpected("media: cannot make " + folder.string() + ": " + ec.message());
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ec);
  // Parts left by a process that stopped mid-upload.
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    // Part files are only made by begin, so at open none can belong to a running upload.
    if (entry.path().string().ends_with(kPartSuffix)) std::filesystem::remove(entry.path(), ec);
  }
  return std::unique_ptr<FolderMediaStore>(new FolderMediaStore(std::move(folder), min_free_bytes));
}

base::Result<std::unique_ptr<MediaWriter>> FolderMediaStore::begin(std::string_view key,
                                                                   std::uint64_t size) {
  if (!valid_key(key)) return std::unexpected(std::string(media_error::kBadKey));
  {
    std::error_code ec;
    // Free space is read before taking the lock; the reservation arithmetic below is what keeps
    // concurrent uploads within the limit.
    const auto space = std::filesystem::space(folder_, ec);
    if (ec) return std::unexpected("media: cannot tell the free space: " + ec.message());
    std::lock_guard lock(mutex_);
    const std::uint64_t needed = min_free_bytes_ + reserved_ + size;
    // needed < size catches wrap-around of the sum. With a 1 GiB minimum, 200 MB reserved and a
    // 300 MB upload, at least 1.5 GB must be available.
    if (needed < size || space.available < needed) {
      return std::unexpected(std::string(media_error::kNoSpace));
    }
    reserved_ += size;
  }
  const auto target = folder_ / std::string(key);
  auto part = target;
  // A random suffix lets two uploads of the same key run at once with separate part files; O_EXCL
  // refuses a name that already exists.
  part += "." + crypto::random_token(6) + std::string(kPartSuffix);
  const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    // The message is built before release so errno is read while it still describes the failed
    // open.
    auto error = system_error("cannot create a file");
    release(size);
    return std::unexpected(std::move(error));
  }
  return std::make_unique<FolderWriter>(*this, fd, std::move(part), target, size);
}

base::Result<std::filesystem::path> FolderMediaStore::local_path(std::string_view key) const {
  if (!valid_key(key)) return std::unexpected(std::string(media_error::kBadKey));
  auto path = folder_ / std::string(key);
  std::error_code ec;
  // Anything that is not a regular file, including a missing one, answers kMissing.
  if (!std::filesystem::is_regular_file(path, ec)) {
    return std::unexpected(std::string(media_error::kMissing));
  }
  return path;
}

base::Status FolderMediaStore::remove(std::string_view key) {
  if (!valid_key(key)) return std::unexpected(std::string(media_error::kBadKey));
  std::error_code ec;
  // std::filesystem::remove reports no error for a file that does not exist, so removing an absent
  // key succeeds.
  std::filesystem::remove(folder_ / std::string(key), ec);
  if (ec) return std::unexpected("media: cannot remove: " + ec.message());
  return {};
}

void FolderMediaStore::release(std::uint64_t bytes) {
  std::lock_guard lock(mutex_);
  reserved_ -= bytes;
}

}  // namespace skivra::server::store
