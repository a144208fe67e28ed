/*
 * Gives UI graphics and first-person arms the look of a team, and reads both components from
 * content. A graphic asks the functions in the World's TeamLook each time it is enabled, so a
 * function set later shows only after the next enabling. The arms take another path:
 * SelectTeamMaterial writes texture names into the World's shared MaterialLibrary, so a change
 * belongs to the material's name and not to one component.
 */
#include "game/ui/team_look.h"

#include "game/ui/text_format.h"
#include "platform/content.h"
#include "platform/json.h"

namespace vekt {

void kz_GraphicTeamColor::OnEnable() {
  if (!graphic) graphic = GetComponent<Graphic>();
  const TeamLook& look = TeamLook::Of(world());
  if (applyColor && graphic && look.GetTeamColor) graphic->color = look.GetTeamColor(team);
  // Colour and name are independent: a missing name function ends here, after the colour has been
  // applied.
  if (!applyTeamName || !look.GetTeamName) return;
  if (Text* text = GetComponent<Text>()) {
    std::string name = look.GetTeamName(team);
    if (toUpper) name = ToUpper(std::move(name));
    text->setText(std::move(name));
  }
}

void kz_FPArmsMaterial::SelectTeamMaterial(int32_t playerTeam) {
  MaterialLibrary& materials = MaterialLibrary::Of(world());
  for (const ArmsMaterial& m : ArmsMaterials) {
    // Without this check an empty name would become a key of the shared map.
    if (m.Material.empty()) continue;
    // Only kTeamValue1 selects the first texture; 0, 2 and 3 all take the second.
    materials.mainTexture[m.Material] = playerTeam == kTeamValue1 ? m.Team1Texture : m.Team2Texture;
  }
}

void RegisterTeamLookContent(ContentRegistry& r) {
  r.Register<kz_GraphicTeamColor>("kz_GraphicTeamColor")
      .Custom("team",
              [](kz_GraphicTeamColor& g, const Json& v, ContentContext&) {
                return ContentRegistry::ReadEnum(
                    g.team, v, {{"None", 0}, {"Team1", 1}, {"Team2", 2}, {"All", kTeamValueAll}});
              })
      .Field("applyColor", &kz_GraphicTeamColor::applyColor)
      .Field("applyTeamName", &kz_GraphicTeamColor::applyTeamName)
      .Field("toUpper", &kz_GraphicTeamColor::toUpper)
      .Field("graphic", &kz_GraphicTeamColor::graphic);
  r.Register<kz_FPArmsMaterial>("kz_FPArmsMaterial")
      .Custom("ArmsMaterials", [](kz_FPArmsMaterial& a, const Json& v, ContentContext& ctx) {
        // The list gets its full length before entries are filled by index, because m refers into
        // the vector and a later resize would leave it dangling.
        return ReadContentList(
            v, [&a](size_t n) { a.ArmsMaterials.assign(n, {}); },
            [&a, &ctx](size_t i, const Json& e) {
              kz_FPArmsMaterial::ArmsMaterial& m = a.ArmsMaterials[i];
              return ReadContentObject(e,
                                       [&m, &ctx](const std::string& key, const Json& value) -> std::string {
                                         std::string* field = key == "Material"       ? &m.Material
                                                              : key == "Team1Texture" ? &m.Team1Texture
                                                              : key == "Team2Texture" ? &m.Team2Texture
                                                                                      : nullptr;
                                         // An unknown key is answered with an error text, so a
                                         // misspelt field name does not pass unnoticed.
                                         if (!field) return "unknown field " + key;
                                         return ContentField<std::string>::Read(*field, value, ctx);
                                       });
            });
      });
}

}  // namespace vekt
