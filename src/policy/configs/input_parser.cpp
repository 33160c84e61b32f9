/*
 * Turns top-level `input` blocks into graph nodes whose values come from the supplied inputs.
 * `Parse` builds one resolver for the file's policy set, then hands each labelled block to
 * `ParseInput`, which reads the attributes and resolves the value. Back in `Parse`, the set's list
 * of sensitive names is laid over the result and the name is looked up in the set's `Inputs`, so
 * the first declaration gets the node and a later one only an error.
 */
#include "policy/configs/input_parser.h"

#include <algorithm>
#include <utility>

#include "policy/configs/body_parts.h"
#include "policy/diagnostics/builder.h"
#include "policy/lang/sensitive.h"
#include "policy/runtime/context.h"
#include "vyr/vyrdecode/decode.h"

namespace ovpolicy::policy::configs {
namespace {

const vyr::BodySchema& TopSchema() {
  static const vyr::BodySchema schema{{}, {{"input", {"name"}}}};
  return schema;
}

const vyr::BodySchema& InputSchema() {
  static const vyr::BodySchema schema{{{"type", true},
                                       {"default", false},
                                       {"nullable", false},
                                       {"description", false},
                                       {"sensitive", false}},
                                      {}};
  return schema;
}

vyr::ExpressionPtr ExprOf(const vyr::Attributes& attrs, const char* name) {
  auto it = attrs.find(name);
  return it == attrs.end() ? nullptr : it->second->Expr;
}

// Decodes the bool attribute `name` when present.
void DecodeBool(const vyr::Attributes& attrs, const char* name, bool& out,
                vyr::Diagnostics& diags) {
  // Without the attribute `out` is left untouched, so `Nullable` and `Sensitive` keep the values
  // `InputExpression` starts with.
  auto it = attrs.find(name);
  if (it == attrs.end()) return;
  diags.Extend(vyr::vyrdecode::DecodeExpression(*it->second->Expr, nullptr, out));
}

}  // namespace

// The returned `Input` is never null, even when the body has errors; `Parse` dereferences it
// unchecked. Type, default and flags are stored before `PrepareInput` is called on the same
// object.
InputResult ParseInput(const vyr::Block& block, const std::string& name,
                       const runtime::InputResolver& resolver, const framework::File& file) {
  InputResult out;
  auto input =
      std::make_shared<runtime::InputExpression>(addrs::Input(name).Absolute(file), block.DefRange);
  out.Input = input;
  auto content = block.Body->Content(InputSchema());
  out.Diags.Extend(content.Diags);
  if (content.Content) {
    const vyr::Attributes& attrs = content.Content->Attributes;
    input->Type = ExprOf(attrs, "type");
    input->Default = ExprOf(attrs, "default");
    DecodeBool(attrs, "nullable", input->Nullable, out.Diags);
    DecodeBool(attrs, "sensitive", input->Sensitive, out.Diags);
  }
  // When no source supplies the name, `Value` is left alone; the block's default is not put in its
  // place here.
  if (runtime::InputPtr given = resolver.Resolve(name)) {
    vyr::ValueResult prepared = input->PrepareInput(given.get());
    out.Diags.Extend(prepared.Diags);
    input->Value = std::move(prepared.Value);
  }
  return out;
}

ParseResult InputParser::Parse(const trace::Context&, const framework::File& file,
                               PolicyFiles& data, const vyr::BodyPtr& body) {
  PolicyFile& set = data.Get(file);
  ParseResult out;
  const vyr::Blocks blocks = TakeBlocks(body, TopSchema(), out);

  // Stays null when the set's directory has no entry; the resolver then gets the null pointer
  // beside the global `data.Inputs`.
  std::shared_ptr<const runtime::InputMap> setInputs;
  if (auto it = data.PolicySetInputs.find(file.PolicySetDirPath);
      it != data.PolicySetInputs.end()) {
    setInputs = it->second;
  }
  const runtime::InputResolver resolver =
      runtime::NewStandardInputResolverWithGlobalInputs(setInputs, data.Inputs);
  const std::vector<std::string>* sensitive = nullptr;
  if (auto it = data.PolicySetSensitiveVariables.find(file.PolicySetDirPath);
      it != data.PolicySetSensitiveVariables.end()) {
    sensitive = &it->second;
  }

  for (const auto& block : blocks) {
    // A block without a label has no name to resolve, and `front()` on an empty list would be
    // undefined.
    if (block->Labels.empty()) continue;
    const std::string& name = block->Labels.front();
    InputResult parsed = ParseInput(*block, name, resolver, file);
    out.Diags.Extend(parsed.Diags);
    runtime::InputExpression& input = *parsed.Input;
    // The list can only raise sensitivity: `sensitive = false` on a listed name ends up true. An
    // invalid value gets no mark, just the flag, and a value already marked is not marked again.
    if (sensitive != nullptr &&
        std::find(sensitive->begin(), sensitive->end(), name) != sensitive->end()) {
      input.Sensitive = true;
      if (!runtime::IsInvalid(input.Value) && !input.Value.HasMark(lang::Sensitive())) {
        input.Value = input.Value.Mark(lang::Sensitive());
      }
    }
    // The block's own diagnostics were added above, so a duplicate reports those as well as the
    // duplication.
    if (auto prev = set.Inputs.find(name); prev != set.Inputs.end()) {
      out.Diags.Append(policy::diagnostics::Error("Duplicate input block")
                           .WithDetailf("The input block %q is already defined at %s.",
                                        "input." + name, prev->second.String())
                           .WithSubject(block->DefRange)
                           .WithPolicySetInfo(&file)
                           .Build());
      continue;
    }
    set.Inputs.emplace(name, block->DefRange);
    Node node;
    node.SetImpl(parsed.Input);
    node.Source = block->DefRange;
    out.Nodes.emplace_back(input.Address.String(), std::move(node));
  }
  return out;
}

}  // namespace ovpolicy::policy::configs
