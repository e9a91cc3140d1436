#pragma once
// Spaces, teamspaces and folders of the meeting library, and which meetings
// lie in which folder.
//
// Three spaces: "my" (the caller's own; its folders are the caller's alone),
// "workspace" (the shared space: every member of the workspace) and
// "teamspace" (members of that teamspace only). Folders and teamspaces of
// another workspace, my-space folders of another user and teamspaces the
// caller is not in are refused with library_error::kForbidden.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/meetings.hpp"

namespace skivra::server::store {

inline constexpr std::string_view kMyScope = "my";
inline constexpr std::string_view kWorkspaceScope = "workspace";
inline constexpr std::string_view kTeamspaceScope = "teamspace";

struct Space {
  std::string scope;            // "my", "workspace" or "teamspace"
  std::string teamspace_token;  // for "teamspace" only
};

struct Teamspace {
  std::int64_t id = 0;
  std::string token;
  std::string name;
  std::string icon_data;  // JSON object text
  std::string role;       // the caller's: "owner" or "member"
  std::int64_t created_at = 0;
};

struct TeamspaceMember {
  std::string token;  // the membership's own
  std::string user_token;
  std::string name;
  std::string email;
  std::string role;  // "owner" or "member"
};

// A change that would leave a teamspace without an owner.
inline constexpr std::string_view kLastTeamspaceOwner = "library: a teamspace keeps one owner";

struct Folder {
  std::int64_t id = 0;
  std::string token;
  std::string name;
  std::string scope;
  std::optional<std::string> teamspace_token;
  std::string icon_data;  // JSON object text
  std::int64_t created_at = 0;
};

struct FolderMapping {
  std::string token;
  std::string meeting_token;
  std::int64_t created_at = 0;
  Folder folder;
};

struct MeetingFolders {
  std::vector<FolderMapping> mappings;  // the folders the caller may see
  bool has_shared_folder = false;       // in any folder of a shared scope
  std::vector<std::string> shared_folder_scopes;
};

class Folders {
 public:
  explicit Folders(Database& database) : database_(database) {}

  // The caller becomes the teamspace's owner.
  Result<Teamspace> create_teamspace(const Caller& caller, std::string_view name,
                                     std::string_view icon_data, std::int64_t now);
  // Only an owner of the teamspace adds members, and only members of the workspace.
  Result<void> add_teamspace_member(const Caller& caller, std::string_view teamspace_token,
                                    std::int64_t user_id, std::string_view role, std::int64_t now);
  // Renaming, re-iconing and deleting need the teamspace's owner. Deleting
  // takes its folders along; the meetings stay.
  Result<Teamspace> update_teamspace(const Caller& caller, std::string_view teamspace_token,
                                     const std::optional<std::string>& name,
                                     const std::optional<std::string>& icon_data);
  Result<void> remove_teamspace(const Caller& caller, std::string_view teamspace_token);
  // Owners first; for every member of the teamspace.
  Result<std::vector<TeamspaceMember>> teamspace_members(const Caller& caller,
                                                         std::string_view teamspace_token);
  // By the teamspace's owners; a member may also remove themselves. A
  // teamspace always keeps an owner (kLastTeamspaceOwner).
  Result<void> update_teamspace_member(const Caller& caller, std::string_view member_token,
                                       std::string_view role);
  Result<void> remove_teamspace_member(const Caller& caller, std::string_view member_token);
  // The teamspaces of the workspace the caller belongs to.
  Result<std::vector<Teamspace>> teamspaces(const Caller& caller);

  Result<Folder> create(const Caller& caller, const Space& space, std::string_view name,
                        std::string_view icon_data, std::int64_t now);
  Result<std::vector<Folder>> list(const Caller& caller, const Space& space);
  Result<Folder> update(const Caller& caller, std::string_view folder_token,
                        const std::optional<std::string>& name,
                        const std::optional<std::string>& icon_data);
  // Deletes the folder and its mappings; the meetings stay.
  Result<void> remove(const Caller& caller, std::string_view folder_token);

  // Filing needs the right to change the meeting and to use the folder.
  Result<void> add_meeting(const Caller& caller, std::string_view meeting_token,
                           std::string_view folder_token, std::int64_t now);
  Result<void> remove_meeting(const Caller& caller, std::string_view meeting_token,
                              std::string_view folder_token);
  Result<MeetingFolders> folders_of(const Caller& caller, std::string_view meeting_token);

  // "my": the caller's meetings; "workspace": meetings in folders of the
  // shared space; "teamspace": meetings in that teamspace's folders.
  Result<MeetingPage> space_meetings(const Caller& caller, const Space& space, Page page);
  Result<MeetingPage> folder_meetings(const Caller& caller, std::string_view folder_token,
                                      Page page);

 private:
  Database& database_;
};

}  // namespace skivra::server::store
