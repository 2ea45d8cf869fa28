#include "io/output_place.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <utility>

#include "io/translate.h"

namespace quorlix {
namespace {

// The kernel's own limit of links followed in one lookup.
constexpr int kMaxLinks = 40;

// The path's components in order; "." and empty ones (from "//") say nothing.
void PushComponents(const std::string& path, std::deque<std::string>& into) {
  std::deque<std::string> parts;
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    if (!part.empty() && part != ".") parts.push_back(std::move(part));
    start = end + 1;
  }
  into.insert(into.begin(), parts.begin(), parts.end());
}

bool OnProc(int fd) {
  struct statfs fs;
  return ::fstatfs(fd, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

// Whether the kernel's protected_symlinks rule lets the caller follow a link owned by
// link_owner in the folder described by folder.
bool MayFollow(const struct stat& folder, uid_t link_owner) {
  const bool shared = (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH);
  return !shared || link_owner == folder.st_uid || link_owner == ::geteuid();
}

}  // namespace

std::string folder_of(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

StatusOr<OutputPlace> find_output_place(const std::string& path, const char* role) {
  if (path.empty()) return ErrnoError("write", role, path, ENOENT);
  auto fail = [&](int err) { return ErrnoError("write", role, path, err); };
  const bool folder_wanted = path.back() == '/';
  std::deque<std::string> left;
  PushComponents(path, left);

  OutputPlace place;
  std::string shown = path[0] == '/' ? "/" : "";  // the text of the folder held
  place.folder.reset(::open(path[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!place.folder.valid()) return fail(errno);
  int links = 0;
  while (!left.empty()) {
    std::string part = std::move(left.front());
    left.pop_front();
    const bool last = left.empty();
    UniqueFd here(::openat(place.folder.get(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!here.valid()) {
      if (errno == ENOENT && last && !folder_wanted && part != "..") {
        place.name = std::move(part);
        place.path = shown + place.name;
        return place;
      }
      return fail(errno);
    }
    struct stat st;
    if (::fstat(here.get(), &st) != 0) return fail(errno);
    if (S_ISLNK(st.st_mode)) {
      if (++links > kMaxLinks) return fail(ELOOP);
      struct stat folder;
      if (::fstat(place.folder.get(), &folder) != 0) return fail(errno);
      if (!MayFollow(folder, st.st_uid)) {
        return PathError("write", role, path,
                         tr(N_("it is a symbolic link that another user owns, in a folder that "
                               "everyone may write to")));
      }
      if (OnProc(place.folder.get())) {
        // A link of /proc names an open file: the kernel follows it. A file or a folder that
        // has a name is then followed by that name; a pipe or a terminal is the stream itself.
        UniqueFd opened(::openat(place.folder.get(), part.c_str(), O_PATH | O_CLOEXEC));
        if (!opened.valid()) return fail(errno);
        struct stat target;
        if (::fstat(opened.get(), &target) != 0) return fail(errno);
        if (!S_ISREG(target.st_mode) && !S_ISDIR(target.st_mode)) {
          if (!last) return fail(ENOTDIR);
          place.name = std::move(part);
          place.path = shown + place.name;
          place.exists = true;
          place.st = target;
          place.stream = std::move(opened);
          return place;
        }
      }
      char target[PATH_MAX];
      const ssize_t n = ::readlinkat(here.get(), "", target, sizeof target);
      if (n < 0) return fail(errno);
      if (n == static_cast<ssize_t>(sizeof target)) return fail(ENAMETOOLONG);
      const std::string to(target, static_cast<std::size_t>(n));
      if (to.empty()) return fail(ENOENT);
      if (to[0] == '/') {
        place.folder.reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!place.folder.valid()) return fail(errno);
        shown = "/";
      }
      PushComponents(to, left);
      if (left.empty()) return fail(EISDIR);  // a link to "/" or "."
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      if (last) return fail(EISDIR);
      place.folder = std::move(here);
      shown += part + "/";
      continue;
    }
    if (!last) return fail(ENOTDIR);
    if (folder_wanted) return fail(ENOTDIR);
    place.name = std::move(part);
    place.path = shown + place.name;
    place.exists = true;
    place.st = st;
    return place;
  }
  return fail(EISDIR);  // "/", "." and the like
}

}  // namespace quorlix
