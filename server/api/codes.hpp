#pragma once
// Service codes of the reply envelope and the texts that go with them. The
// front end matches the numbers; the texts are for people reading replies.

#include <string_view>

namespace skivra::server::api {

inline constexpr int kInvalidArgument = 1000;
inline constexpr int kWrongCredential = 1001;  // wrong verification code or password
inline constexpr int kCodeExpired = 1002;      // expired, used, or out of attempts
inline constexpr int kWorkspaceForbidden = 1003;
inline constexpr int kTooManyCodes = 1004;
inline constexpr int kProviderUnavailable = 1005;
inline constexpr int kTooManyAttempts = 1006;  // password guesses, wait and retry
inline constexpr int kMailUnavailable = 1007;  // no mail transport for codes
// The caller's role in the workspace or teamspace does not allow the change.
inline constexpr int kNotPermitted = 1008;
// The change would leave a workspace or a teamspace without an owner.
inline constexpr int kLastOwner = 1009;
inline constexpr int kLastWorkspace = 1010;
// An invitation that does not exist, was used or has expired.
inline constexpr int kInvitationUnavailable = 1011;
inline constexpr int kInvitationOtherAddress = 1012;
// A meeting that does not exist or that the caller may not use: the two
// answer alike.
inline constexpr int kNoMeetingAccess = 2006;
// The same for the library's other items: folders, teamspaces, people,
// companies.
inline constexpr int kItemUnavailable = 2007;
// The workspace's plan allows no more live recordings this month.
inline constexpr int kLiveSessionLimit = 2022;

namespace text {
inline constexpr std::string_view kInvalidEmail = "Invalid email address";
inline constexpr std::string_view kWrongCode = "Invalid verification code";
inline constexpr std::string_view kWrongPassword = "Invalid email or password";
inline constexpr std::string_view kCodeExpired = "Code expired, please request a new one";
inline constexpr std::string_view kWrongAuthorization = "Invalid authorization code";
inline constexpr std::string_view kAuthorizationExpired = "Authorization code expired or used";
inline constexpr std::string_view kWorkspaceForbidden = "You are not a member of this workspace";
inline constexpr std::string_view kTooManyCodes =
    "Too many codes requested for this address, please try again later";
inline constexpr std::string_view kTooManyCodesFromClient =
    "Too many codes requested from this network, please try again later";
inline constexpr std::string_view kTooManyAttempts =
    "Too many failed attempts, please try again later";
inline constexpr std::string_view kMailUnavailable =
    "This server cannot send e-mail, so sign-in codes are not available; sign in with your "
    "password";
inline constexpr std::string_view kGoogleUnavailable =
    "Google sign-in is not configured on this server";
inline constexpr std::string_view kPasswordTooShort = "Password must be at least 6 characters";
inline constexpr std::string_view kPasswordTooLong = "Password is too long";
inline constexpr std::string_view kNameInvalid = "Name must be 1 to 100 characters";
inline constexpr std::string_view kLanguageInvalid = "Unsupported language";
inline constexpr std::string_view kNothingToChange = "Nothing to change";
inline constexpr std::string_view kDesktopStateInvalid = "Invalid desktop authorization state";
inline constexpr std::string_view kVerifierInvalid = "Invalid code verifier";
inline constexpr std::string_view kUnauthorized = "Please sign in";
inline constexpr std::string_view kNoMeetingAccess = "You do not have access to this file";
inline constexpr std::string_view kItemUnavailable = "Not found";
inline constexpr std::string_view kInvalidValue = "Invalid value";
inline constexpr std::string_view kInvalidLimit = "limit must be a whole number of at least 1";
inline constexpr std::string_view kInvalidOffset = "offset must be a whole number of at least 0";
inline constexpr std::string_view kFolderNameInvalid =
    "Folder name must be 1 to 64 characters without control characters";
inline constexpr std::string_view kIconDataInvalid = "icon_data is too large";
inline constexpr std::string_view kInvalidScope =
    "folder_scope must be \"my\", \"workspace\" or \"teamspace\"";
inline constexpr std::string_view kInvalidTokens =
    "tokens must be a JSON list of at most 500 tokens";
inline constexpr std::string_view kInvalidSearch = "q must be 1 to 500 bytes";
inline constexpr std::string_view kNotPermitted = "Your role does not allow this";
inline constexpr std::string_view kLastOwner = "There must be at least one owner";
inline constexpr std::string_view kLastWorkspace = "You cannot leave your only workspace";
inline constexpr std::string_view kInvitationUnavailable =
    "This invitation is no longer valid. Ask for a new one";
inline constexpr std::string_view kInvitationOtherAddress =
    "This invitation was sent to another e-mail address";
inline constexpr std::string_view kInvitationMailUnavailable =
    "This server cannot send e-mail, so invitations cannot be sent";
inline constexpr std::string_view kWorkspaceNameInvalid =
    "Workspace name must be 1 to 64 characters";
inline constexpr std::string_view kInternal = "internal error";
inline constexpr std::string_view kForeignHost =
    "This page answers only requests addressed to this machine (Host 127.0.0.1, localhost, "
    "[::1] or the public URL)";
}  // namespace text

}  // namespace skivra::server::api
