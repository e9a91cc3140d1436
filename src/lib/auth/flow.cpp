/*
 * Bundles the authorization code, code verifier and redirect URI into one JSON object under the
 * keys "code", "code_verifier" and "redirect_uri".
 */
#include "lib/auth/flow.hpp"

namespace skivra::auth {

shell::Json authorization_result(const std::string& code, const std::string& verifier,
                                 const std::string& redirect_uri) {
  shell::Json result = shell::Json::object();
  result["code"] = code;
  result["code_verifier"] = verifier;
  result["redirect_uri"] = redirect_uri;
  return result;
}

}  // namespace skivra::auth
