// The doctor's report: a line per step for the terminal, or one JSON document.
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "common/redact.h"
#include "common/text.h"
#include "doctor/doctor.h"

namespace corvish::doctor {
namespace {

const char* VerdictWord(Verdict v) {
  switch (v) {
    case Verdict::kOk:
      return "ok";
    case Verdict::kWarn:
      return "warn";
    case Verdict::kFail:
      return "FAIL";
  }
  return "";
}

// A finding's text as the terminal gets it: secrets hidden, then escaped as text::Quote
// escapes, except for the double quotes, which are the steps' own marks.
std::string ForTerminal(std::string_view text) {
  std::string plain = redact::Apply(text);
  std::string_view rest = plain;
  std::string out;
  for (;;) {
    auto quote = rest.find('"');
    std::string piece = text::Quote(rest.substr(0, quote));
    out.append(piece, 1, piece.size() - 2);
    if (quote == std::string_view::npos) return out;
    out += '"';
    rest.remove_prefix(quote + 1);
  }
}

// JSON escapes the C0 controls only; DEL and the C1 controls (U+0080 to U+009F, two bytes
// C2 80 to C2 9F) would reach a terminal as they are. In a dumped document those bytes
// occur inside strings only.
std::string EscapeOtherControls(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  for (std::size_t i = 0; i < json.size(); ++i) {
    auto c = static_cast<unsigned char>(json[i]);
    auto next = i + 1 < json.size() ? static_cast<unsigned char>(json[i + 1]) : 0;
    if (c == 0x7F) {
      out += "\\u007f";
    } else if (c == 0xC2 && next >= 0x80 && next < 0xA0) {
      out += fmt::format("\\u{:04x}", next);
      ++i;
    } else {
      out += json[i];
    }
  }
  return out;
}

}  // namespace

std::string ReportLines(const Report& r) {
  std::string out = fmt::format("{:<14} {:<5} {} ({})\n", r.name, VerdictWord(r.finding.verdict),
                                ForTerminal(r.finding.found), text::FormatMillis(r.took));
  if (!r.finding.hint.empty())
    out += fmt::format("{:<20} -> {}\n", "", ForTerminal(r.finding.hint));
  return out;
}

std::string ReportJson(std::string_view instance_id, std::string_view region_id,
                       const std::vector<Report>& reports, bool ok) {
  nlohmann::ordered_json steps = nlohmann::ordered_json::array();
  for (const Report& r : reports) {
    nlohmann::ordered_json step = {
        {"step", r.name},
        {"status", text::ToLower(VerdictWord(r.finding.verdict))},
        {"found", redact::Apply(r.finding.found)},
        {"ms", std::chrono::duration<double, std::milli>(r.took).count()},
    };
    if (!r.finding.hint.empty()) step["hint"] = redact::Apply(r.finding.hint);
    steps.push_back(std::move(step));
  }
  nlohmann::ordered_json doc = {
      {"instance_id", redact::Apply(instance_id)},
      {"region_id", redact::Apply(region_id)},
      {"ok", ok},
      {"steps", std::move(steps)},
  };
  // Command-line values and cut outside text may be any bytes; the document stays UTF-8.
  return EscapeOtherControls(
             doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace)) +
         "\n";
}

}  // namespace corvish::doctor
