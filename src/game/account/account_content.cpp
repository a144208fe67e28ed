// Content registration of the account layer's components.
#include "game/account/api_manager.h"
#include "game/account/facebook_login.h"
#include "game/account/player_info.h"
#include "game/app/app_manager.h"
#include "platform/content.h"
#include "platform/json.h"
#include "platform/json_binder.h"

namespace vekt {

// Ties the names used in content files to the account components and their fields. A Custom setter
// returns its error text, and an empty string means the value was taken.
void RegisterAccountContent(ContentRegistry& registry) {
  registry.Register<AppManager>("AppManager").Field("UseAPI", &AppManager::UseAPI);
  registry.Register<PlayerInfo>("PlayerInfo")
      .Field("IsTPS", &PlayerInfo::IsTPS)
      // The default profile: a content file holding the envelope (or the bare record).
      .Custom("Data", [](PlayerInfo& info, const Json& v, ContentContext& ctx) -> std::string {
        if (!v.is_string()) return "expected a content file";
        Json doc;
        std::string error;
        if (!ContentRegistry::ReadFile(ctx.world, v.get<std::string>(), doc, error)) return error;
        // Checked before the assignment, so a bad file leaves the profile's Data as it was.
        if (!doc.is_object()) return "the default profile must be a JSON object";
        // Data holds JSON text, so the parsed document is written out again.
        info.Data = JsonText(doc);
        return {};
      });
  registry.Register<ApiManager>("ApiManager")
      .Custom("LINK", [](ApiManager&, const Json& v, ContentContext& ctx) -> std::string {
        if (!v.is_string()) return "expected a URL";
        // The address belongs to the world and not to one component, hence the unnamed ApiManager
        // parameter. SetLINK refuses a bad address without changing the current one.
        if (!ApiManager::SetLINK(ctx.world, v.get<std::string>())) return "expected an http or https URL";
        return {};
      });
  registry.Register<FaceBookLogin>("FaceBookLogin");
}

}  // namespace vekt
