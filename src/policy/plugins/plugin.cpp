/*
 * Keeps one plugin per name: setting a name again drops the old pointer without stopping that
 * plugin, and Stop skips null entries and leaves the map filled.
 */
#include "policy/plugins/plugin.h"

namespace ovpolicy::policy::plugins {

void Plugins::Set(std::string name, StoppablePluginPtr plugin) {
  plugins_[std::move(name)] = std::move(plugin);
}

StoppablePluginPtr Plugins::Get(std::string_view name) const {
  auto it = plugins_.find(name);
  return it == plugins_.end() ? nullptr : it->second;
}

void Plugins::Stop() const {
  for (const auto& [name, plugin] : plugins_) {
    if (plugin) plugin->Stop();
  }
}

}  // namespace ovpolicy::policy::plugins
