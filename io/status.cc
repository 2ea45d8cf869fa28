#include "io/status.h"

#include <cstring>

namespace quorlix {
namespace {

// Each failure to act on a file: its action and role, the message's template (the path, then
// the reason) and the short title.
struct PathMessage {
  const char* action;
  const char* role;
  const char* message;
  const char* title;
};

constexpr PathMessage kPathMessages[] = {
    // TRANSLATORS: a failure: the file's path, then the reason (the system's, or one of ours).
    {"open", "input file", N_("cannot open input file \"%s\": %s"), N_("Cannot open input file")},
    {"open", "payload file", N_("cannot open payload file \"%s\": %s"),
     N_("Cannot open payload file")},
    {"open", "image file", N_("cannot open image file \"%s\": %s"), N_("Cannot open image file")},
    {"open", "cover", N_("cannot open cover \"%s\": %s"), N_("Cannot open cover")},
    {"open", "key file", N_("cannot open key file \"%s\": %s"), N_("Cannot open key file")},
    // TRANSLATORS: a failure: the file's path, then the reason (the system's, or one of ours).
    {"read", "input file", N_("cannot read input file \"%s\": %s"), N_("Cannot read input file")},
    {"read", "payload file", N_("cannot read payload file \"%s\": %s"),
     N_("Cannot read payload file")},
    {"read", "image file", N_("cannot read image file \"%s\": %s"), N_("Cannot read image file")},
    {"read", "cover", N_("cannot read cover \"%s\": %s"), N_("Cannot read cover")},
    {"read", "key file", N_("cannot read key file \"%s\": %s"), N_("Cannot read key file")},
    // TRANSLATORS: a failure to decode an image: its path, then the reason.
    {"load", "image file", N_("cannot load image file \"%s\": %s"), N_("Cannot load image file")},
    {"load", "cover", N_("cannot load cover \"%s\": %s"), N_("Cannot load cover")},
    // TRANSLATORS: a failure to open sealed data: the file's path, then the reason.
    {"unseal", "input file", N_("cannot unseal input file \"%s\": %s"),
     N_("Cannot unseal input file")},
    {"unseal", "image file", N_("cannot unseal image file \"%s\": %s"),
     N_("Cannot unseal image file")},
    // TRANSLATORS: a failure to hide sealed data in a cover image: its path, then the reason.
    {"seal into", "cover", N_("cannot seal into cover \"%s\": %s"), N_("Cannot seal into cover")},
    // TRANSLATORS: a failure: the file's path, then the reason (the system's, or one of ours).
    {"write", "output file", N_("cannot write output file \"%s\": %s"),
     N_("Cannot write output file")},
    {"write", "image file", N_("cannot write image file \"%s\": %s"),
     N_("Cannot write image file")},
    {"write", "plot file", N_("cannot write plot file \"%s\": %s"), N_("Cannot write plot file")},
    {"write", "destination file", N_("cannot write destination file \"%s\": %s"),
     N_("Cannot write destination file")},
    {"write", "input file", N_("cannot write input file \"%s\": %s"),
     N_("Cannot write input file")},
    // TRANSLATORS: a failure to make a file's new content last, by syncing the folder that
    // holds it: the file's path, then the system's reason.
    {"sync the folder of", "output file", N_("cannot sync the folder of output file \"%s\": %s"),
     N_("Cannot sync the folder of output file")},
    {"sync the folder of", "image file", N_("cannot sync the folder of image file \"%s\": %s"),
     N_("Cannot sync the folder of image file")},
    {"sync the folder of", "plot file", N_("cannot sync the folder of plot file \"%s\": %s"),
     N_("Cannot sync the folder of plot file")},
    {"sync the folder of", "destination file",
     N_("cannot sync the folder of destination file \"%s\": %s"),
     N_("Cannot sync the folder of destination file")},
    {"sync the folder of", "input file", N_("cannot sync the folder of input file \"%s\": %s"),
     N_("Cannot sync the folder of input file")},
    {"remove the old content of", "output file",
     // TRANSLATORS: a failure to remove the copy of a file's old content once the new one is
     // in place: the file's path, then the system's reason.
     N_("cannot remove the old content of output file \"%s\": %s"),
     N_("Cannot remove the old content of output file")},
    {"remove the old content of", "image file",
     N_("cannot remove the old content of image file \"%s\": %s"),
     N_("Cannot remove the old content of image file")},
    {"remove the old content of", "plot file",
     N_("cannot remove the old content of plot file \"%s\": %s"),
     N_("Cannot remove the old content of plot file")},
    {"remove the old content of", "destination file",
     N_("cannot remove the old content of destination file \"%s\": %s"),
     N_("Cannot remove the old content of destination file")},
    {"remove the old content of", "input file",
     N_("cannot remove the old content of input file \"%s\": %s"),
     N_("Cannot remove the old content of input file")},
};

// The roles, as nouns.
constexpr const char* kRoles[] = {
    // TRANSLATORS: the role of a file, as a noun inside a sentence ("... holds the new output
    // file").
    NC_("file", "input file"), NC_("file", "payload file"),     NC_("file", "image file"),
    NC_("file", "cover"),      NC_("file", "key file"),         NC_("file", "output file"),
    NC_("file", "plot file"),  NC_("file", "destination file"),
};

const PathMessage* Find(const std::string& action, const std::string& role) {
  for (const PathMessage& m : kPathMessages) {
    if (action == m.action && role == m.role) return &m;
  }
  return nullptr;
}

}  // namespace

Status PathError(const char* action, const char* role, const std::string& path,
                 const std::string& reason) {
  const PathMessage* m = Find(action, role);
  // Every action and role of the code has its template; one that had none would still say all.
  Status s = Status::Error(m ? fill_in(tr(m->message), {path, reason})
                             : fill_in("cannot %s %s \"%s\": %s", {action, role, path, reason}));
  s.action_ = action;
  s.role_ = role;
  s.path_ = path;
  return s;
}

Status ErrnoError(const char* action, const char* role, const std::string& path, int err) {
  Status s = PathError(action, role, path, std::strerror(err));
  s.error_number_ = err;
  return s;
}

std::string role_noun(const std::string& role) {
  for (const char* known : kRoles) {
    if (role == known) return tr_ctx("file", known);
  }
  return role;
}

const char* path_error_title(const std::string& action, const std::string& role) {
  const PathMessage* m = Find(action, role);
  return m ? tr(m->title) : nullptr;
}

}  // namespace quorlix
