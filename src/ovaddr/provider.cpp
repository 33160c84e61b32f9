/*
 * Turns provider source text into a normalised address of host, namespace and type, and turns
 * addresses back into text. Parsing splits the text at slashes, checks the type, then the
 * namespace, then the host, and last applies the rules that need the finished address. The first
 * failure ends the parse and is returned as a summary with a detail. Misuse by the program itself,
 * such as printing a zero address or building one with a reserved namespace, ends the process
 * instead. The default registry host fills in for a missing host and decides when the host is left
 * out of display text.
 */
#include "ovaddr/provider.h"

#include <cstdlib>
#include <vector>

#include "errors/fatal.h"
#include "svchost/idna.h"
#include "unicode/quote.h"

#ifndef OVPOLICY_DEFAULT_PROVIDER_REGISTRY_HOST
#error "the build must define OVPOLICY_DEFAULT_PROVIDER_REGISTRY_HOST"
#endif

namespace ovpolicy::ovaddr {
namespace {

using unicode::Quote;

// This prefix starts with kRedundantPrefix, so the test for the longer one can sit inside the test
// for the shorter one.
constexpr std::string_view kRepoPrefix = "orvane-provider-";
constexpr std::string_view kRedundantPrefix = "orvane-";

}  // namespace

const svchost::Hostname& DefaultProviderRegistryHost() {
  // A function-local static is initialised once, on the first call, even with several threads. A
  // bad build setting therefore shows up at first use, not at program start.
  static const svchost::Hostname host = [] {
    auto h = svchost::ForComparison(OVPOLICY_DEFAULT_PROVIDER_REGISTRY_HOST);
    if (!h.ok()) {
      errors::Fatal("invalid default provider registry host " +
                    Quote(OVPOLICY_DEFAULT_PROVIDER_REGISTRY_HOST) + ": " + h.error().Message());
    }
    return h.value();
  }();
  return host;
}

bool Provider::IsZero() const { return Type.empty() && Namespace.empty() && Hostname.empty(); }

// The host is written in its display form, so this text can differ from the comparison form that
// equality uses.
std::string Provider::String() const {
  if (IsZero()) errors::Fatal("called String on zero-value addrs.Provider");
  return Hostname.ForDisplay() + "/" + Namespace + "/" + Type;
}

std::string Provider::ForDisplay() const {
  if (IsZero()) errors::Fatal("called ForDisplay on zero-value addrs.Provider");
  // The short form is kept for the default host; leaving out another host would make two different
  // providers read alike.
  if (Hostname == DefaultProviderRegistryHost()) return Namespace + "/" + Type;
  return String();
}

// The two narrow checks come before the general label conversion so that they give their own
// messages. The "--" check also refuses a punycode part such as "xn--n3h" before it can be
// converted.
svchost::Result<std::string> ParseProviderPart(std::string_view part) {
  if (part.empty()) return Error("must have at least one character");
  if (part.find('.') != std::string_view::npos) return Error("dots are not allowed");
  if (part.find("--") != std::string_view::npos) {
    return Error("cannot use multiple consecutive dashes");
  }
  auto unicode = svchost::LabelToUnicode(part);
  if (!unicode.ok()) {
    return Error(
        "must contain only letters, digits, and dashes, and may not use leading or trailing "
        "dashes",
        unicode.error());
  }
  return unicode.value();
}

std::string MustParseProviderPart(std::string_view part) {
  auto r = ParseProviderPart(part);
  if (!r.ok()) errors::Fatal(r.error().Message());
  return r.value();
}

Provider NewProvider(svchost::Hostname host, std::string_view ns, std::string_view type) {
  // The reserved namespaces are compared as given, before normalising, so each gets a message that
  // names the mistake.
  if (ns == kLegacyProviderNamespace) {
    errors::Fatal(
        "attempt to create legacy provider address using NewProvider; use Provider{} instead");
  }
  if (ns == kUnknownProviderNamespace) {
    errors::Fatal(
        "attempt to create provider address with unknown namespace using NewProvider; use "
        "Provider{} instead");
  }
  if (ns.empty()) errors::Fatal("attempt to create provider address with empty namespace");
  // The braces follow the field order of Provider: type, namespace, host. Type and namespace are
  // both strings, so swapping them would still compile.
  return Provider{MustParseProviderPart(type), MustParseProviderPart(ns), std::move(host)};
}

svchost::Result<Provider, ParserError> ParseProviderSource(std::string_view source) {
  std::vector<std::string_view> parts;
  // Cuts at each slash and keeps empty pieces, so "acme//widget" gives "acme", "" and "widget",
  // and an empty source gives one empty piece. The pieces are views into source and own no text.
  for (std::size_t start = 0;;) {
    const std::size_t slash = source.find('/', start);
    if (slash == std::string_view::npos) {
      parts.push_back(source.substr(start));
      break;
    }
    parts.push_back(source.substr(start, slash - start));
    start = slash + 1;
  }
  // One empty piece anywhere refuses the source, which covers empty text, leading and trailing
  // slashes, and doubled slashes.
  bool empty_part = false;
  for (std::string_view p : parts) empty_part = empty_part || p.empty();
  if (parts.size() > 3 || empty_part) {
    return ParserError{"Invalid provider source string",
                       "The \"source\" attribute must be in the format "
                       "\"[hostname/][namespace/]name\""};
  }

  // The type is last in each accepted form. It is checked first, so a source with several bad
  // parts reports its type.
  const std::string_view given_type = parts.back();
  auto type = ParseProviderPart(given_type);
  if (!type.ok()) {
    return ParserError{"Invalid provider type", "Invalid provider type " + Quote(given_type) +
                                                    " in source " + Quote(source) + ": " +
                                                    type.error().Message() + "\""};
  }
  Provider ret;
  ret.Type = type.value();
  // A bare type returns here, before the prefix rules below, so "orvane-avo" is accepted with
  // namespace "?".
  if (parts.size() == 1) {
    ret.Namespace = std::string(kUnknownProviderNamespace);
    ret.Hostname = DefaultProviderRegistryHost();
    return ret;
  }

  // Two or three parts remain here, so the index is 0 or 1.
  const std::string_view given_ns = parts[parts.size() - 2];
  // A lone dash skips the part check, which refuses leading and trailing dashes.
  if (given_ns == kLegacyProviderNamespace) {
    ret.Namespace = std::string(kLegacyProviderNamespace);
  } else {
    auto ns = ParseProviderPart(given_ns);
    if (!ns.ok()) {
      return ParserError{"Invalid provider namespace",
                         "Invalid provider namespace " + Quote(given_ns) + " in source " +
                             Quote(source) + ": " + ns.error().Message() + "\""};
    }
    ret.Namespace = ns.value();
  }

  if (parts.size() == 3) {
    auto host = svchost::ForComparison(parts[0]);
    if (!host.ok()) {
      return ParserError{"Invalid provider source hostname",
                         "Invalid provider source hostname namespace " + Quote(parts[0]) +
                             " in source " + Quote(source) + ": " + host.error().Message() + "\""};
    }
    ret.Hostname = host.value();
  } else {
    ret.Hostname = DefaultProviderRegistryHost();
  }

  // This needs both namespace and host filled in. Hosts are compared after normalising, so
  // spelling out the default host is accepted too.
  if (ret.Namespace == kLegacyProviderNamespace && ret.Hostname != DefaultProviderRegistryHost()) {
    return ParserError{"Invalid provider namespace",
                       "The legacy provider namespace \"-\" can be used only with hostname " +
                           DefaultProviderRegistryHost().ForDisplay() + "."};
  }

  // The type is already in lower case here, so "Orvane-Provider-AVO" is caught as well.
  if (ret.Type.starts_with(kRedundantPrefix)) {
    if (ret.Type.starts_with(kRepoPrefix)) {
      // "orvane-provider-avo" leaves "avo", which is offered as the suggestion. A remainder that
      // is not a valid part gets the general message below instead.
      auto rest = ParseProviderPart(std::string_view(ret.Type).substr(kRepoPrefix.size()));
      if (rest.ok()) {
        // Works on a copy because the message quotes both the refused address and the suggested
        // one.
        Provider suggested = ret;
        suggested.Type = rest.value();
        return ParserError{
            "Invalid provider type",
            "Provider source " + Quote(ret.ForDisplay()) + " has a type with the prefix " +
                Quote(kRepoPrefix) +
                ", which isn't valid. Although that prefix is often used in the names of version "
                "control repositories for Orvane providers, provider source strings should not "
                "include it.\n\nDid you mean " +
                Quote(suggested.ForDisplay()) + "?"};
      }
    }
    return ParserError{
        "Invalid provider type",
        "Provider source " + Quote(ret.String()) + " has a type with the prefix " +
            Quote(kRedundantPrefix) +
            ", which isn't allowed because it would be redundant to name a Orvane provider with "
            "that prefix. If you are the author of this provider, rename it to not include the "
            "prefix."};
  }
  return ret;
}

}  // namespace ovpolicy::ovaddr
