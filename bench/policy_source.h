// Generated policy sources for the parsing and memory benchmarks (parse_bench,
// reader_memory_bench, validate_scale_bench).
#pragma once

#include <cstddef>
#include <string>

namespace ovpolicy::bench {

/// A policy set of at least `bytes` bytes of resource policies using the common constructs:
/// references, calls, templates with interpolations and directives, for expressions,
/// collections and heredocs.
inline std::string PolicySource(std::size_t bytes) {
  std::string out;
  out.reserve(bytes + 1024);
  for (int i = 0; out.size() < bytes; ++i) {
    const std::string n = std::to_string(i);
    out += "resource_policy \"avo_instance\" \"small_" + n + "\" {\n";
    out += "  filter = attrs.tags[\"env\"] == \"prod\" && length(attrs.ebs_block_device) > " + n +
           "\n";
    out += "  locals {\n";
    out += "    names = [for v in attrs.list : upper(v) if v != null]\n";
    out += "    by_id = {for k, v in attrs.items : v.id => v...}\n";
    out += "    sizes = attrs.disks[*].size_gb\n";
    out += "  }\n";
    out += "  enforce {\n";
    out +=
        "    condition = attrs.instance_type == \"t2.micro\" || contains([\"a\", \"b\", \"c\"], "
        "attrs.x) ? true : false\n";
    out +=
        "    error_message = \"Instance ${attrs.id} (${i + 1}) must be small: %{ if local.strict "
        "}strict%{ else }lax%{ endif }.\"\n";
    out += "  }\n";
    out +=
        "  limits = {\n    cpu = 2.5\n    memory = 1024 * 4\n    label = "
        "core::lower(\"X-${attrs.name}\")\n  }\n";
    out += "  doc = <<-EOT\n    Policy " + n + " checks\n      nested ${attrs.id}\n    EOT\n";
    out += "}\n\n";
  }
  return out;
}

/// A set-level `locals` block of at least `bytes` bytes: one local of each common kind per
/// step (strings, arithmetic, lists, objects, templates).
inline std::string NativeLocals(std::size_t bytes) {
  std::string out = "locals {\n";
  out.reserve(bytes + 256);
  for (int i = 0; out.size() < bytes; ++i) {
    const std::string n = std::to_string(i);
    out += "  name_" + n + " = \"value-" + n + "-abcdefgh\"\n";
    out += "  num_" + n + " = " + n + " * 2 + 1\n";
    out += "  list_" + n + " = [\"a\", \"b\", " + n + "]\n";
    out += "  obj_" + n + " = { k = \"v" + n + "\", n = " + n + " }\n";
    out += "  tmpl_" + n + " = \"x-${local.num_" + n + "}-y\"\n";
  }
  out += "}\n";
  return out;
}

}  // namespace ovpolicy::bench
