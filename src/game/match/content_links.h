// Links in content files to another object's component through one of its interfaces (the map's
// airplane, say). Include only where content types are registered: it brings the JSON headers.
#pragma once

#include <string>

#include "game/match/collaborators.h"
#include "platform/content.h"
#include "platform/json.h"

namespace vekt {

// The component implementing I on the object at the path `v`, resolved once the file's objects exist.
// An object without one is an error that names `what`.
template <class I>
std::string ReadInterfaceLink(InterfaceRef<I>& out, const Json& v, ContentContext& ctx, std::string what) {
  return ReadContentReference(v, ctx, [&out, what = std::move(what)](GameObject* go) -> std::string {
    I* target = go ? go->GetComponent<I>() : nullptr;
    out.Set(target);
    return go && !target ? "has no " + what : "";
  });
}

}  // namespace vekt
