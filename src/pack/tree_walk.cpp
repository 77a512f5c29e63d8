/*
 * Runs the platform's tree walk with a check that gives the reason a name cannot be stored.
 */
#include "pack/tree_walk.h"

#include "pack/pack_names.h"

bool WalkTree(const std::string& root, TreeWalk* walk, std::string* problem) {
  const TreeNameCheck refused = [](const std::string& component, const std::string& name) {
    std::string why = RefusedComponent(component);
    // The component's reason wins; the whole name is checked only when that is empty.
    if (why.empty()) why = RefusedName(name);
    return why.empty() ? why : "its name cannot be stored: " + why;
  };
  return WalkTree(root, refused, walk, problem);
}
