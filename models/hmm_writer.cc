#include "models/hmm_writer.h"

#include <charconv>
#include <vector>

namespace models {
namespace {

constexpr double kProtoSelfLoop = 0.6;

// " %e" of x, independent of the locale.
void put_number(std::string* out, double x) {
  char buf[40];
  buf[0] = ' ';
  const std::to_chars_result r =
      std::to_chars(buf + 1, buf + sizeof buf, x, std::chars_format::scientific, 6);
  out->append(buf, r.ptr);
}

void put_vector(std::string* out, const char* keyword, const std::vector<double>& v) {
  *out += keyword;
  *out += ' ' + std::to_string(v.size()) + '\n';
  for (double x : v) put_number(out, x);
  *out += '\n';
}

void put_gaussian(std::string* out, const Gaussian& g) {
  put_vector(out, "<MEAN>", g.mean);
  put_vector(out, "<VARIANCE>", g.variance);
  *out += "<GCONST>";
  put_number(out, g.gConst);
  *out += '\n';
}

void put_state(std::string* out, std::size_t number, const HmmState& state) {
  *out += "<STATE> " + std::to_string(number) + '\n';
  if (state.mixes.size() == 1) {
    put_gaussian(out, state.mixes[0]);
    return;
  }
  *out += "<NUMMIXES> " + std::to_string(state.mixes.size()) + '\n';
  for (std::size_t m = 0; m < state.mixes.size(); ++m) {
    *out += "<MIXTURE> " + std::to_string(m + 1);
    put_number(out, state.mixes[m].weight);
    *out += '\n';
    put_gaussian(out, state.mixes[m]);
  }
}

void put_hmm(std::string* out, const Hmm& hmm) {
  const std::size_t size = hmm.total_states();
  *out += "~h " + quoted_name(hmm.name) + "\n<BEGINHMM>\n";
  *out += "<NUMSTATES> " + std::to_string(size) + '\n';
  for (std::size_t s = 0; s < hmm.states.size(); ++s) put_state(out, s + 2, hmm.states[s]);
  *out += "<TRANSP> " + std::to_string(size) + '\n';
  for (std::size_t i = 0; i < size; ++i) {
    for (std::size_t j = 0; j < size; ++j) put_number(out, hmm.trans(i, j));
    *out += '\n';
  }
  *out += "<ENDHMM>\n";
}

std::string options_text(const ModelSet& set) {
  const std::string n = std::to_string(set.vecSize);
  std::string out = "~o\n<STREAMINFO> 1 " + n + "\n<VECSIZE> " + n + "<" + set.durKind + "><";
  out += set.parmKind.empty() ? "USER" : set.parmKind;
  return out + "><" + set.covKind + ">\n";
}

}  // namespace

std::string quoted_name(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + '"';
}

std::string hmmdefs_text(const ModelSet& set) {
  std::string out;
  for (const Hmm& hmm : set.hmms) put_hmm(&out, hmm);
  return out;
}

std::string macros_text(const ModelSet& set) {
  std::string out = options_text(set);
  if (!set.varFloor.empty()) {
    out += "~v \"varFloor1\"\n";
    put_vector(&out, "<VARIANCE>", set.varFloor);
  }
  return out;
}

std::string proto_text(const ModelSet& set, std::size_t states) {
  const Hmm proto =
      left_to_right_hmm("proto", states, kProtoSelfLoop, std::vector<double>(set.vecSize, 0.0),
                        std::vector<double>(set.vecSize, 1.0));
  std::string out = options_text(set);
  put_hmm(&out, proto);
  return out;
}

}  // namespace models
