#include "models/hmm_reader.h"

#include <sys/stat.h>

#include <cerrno>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>

#include "corpus/folder.h"
#include "htk/htk_format.h"
#include "htk/regular_file.h"
#include "htk/unique_file.h"
#include "models/hmm_lexer.h"

namespace models {
namespace {

// More emitting states than this make no model of a gesture (train takes
// as many); the bound keeps the transition matrix of a hostile file small.
// <NUMSTATES> counts the entry and exit states too.
constexpr long kMaxStates = 1000 + 2;
constexpr long kMaxMixes = 10000;

const char* const kBaseKinds[] = {"WAVEFORM", "LPC",  "LPREFC", "LPCEPSTRA", "LPDELCEP",
                                  "IREFC",    "MFCC", "FBANK",  "MELSPEC",   "USER",
                                  "DISCRETE", "PLP",  "ANON"};
constexpr const char kQualifiers[] = "ENDACZK0VT";

// True when keyword names a parameter kind: a base kind and "_X" qualifiers.
bool is_parm_kind(const std::string& keyword) {
  const std::size_t underscore = keyword.find('_');
  const std::string base = keyword.substr(0, underscore);
  bool known = false;
  for (const char* b : kBaseKinds) known = known || base == b;
  if (!known) return false;
  for (std::size_t i = underscore; i < keyword.size(); i += 2) {
    if (keyword[i] != '_' || i + 1 >= keyword.size()) return false;
    if (std::string(kQualifiers).find(keyword[i + 1]) == std::string::npos) return false;
  }
  return true;
}

bool is_cov_kind(const std::string& k) {
  return k == "DIAGC" || k == "INVDIAGC" || k == "FULLC" || k == "LLTC" || k == "XFORMC";
}

bool is_dur_kind(const std::string& k) {
  return k == "NULLD" || k == "POISSOND" || k == "GAMMAD" || k == "GEND";
}

// The most values (means, variances, transition probabilities) a model set
// read here may hold: far more than any HTK model set (ten models of eight
// states of 16 components of 39 values hold about 100,000), and the bound
// that keeps shared macros, each use of which is a copy, from making a few
// megabytes of text ask for gigabytes.
constexpr std::size_t kMaxValuesHeld = std::size_t{1} << 24;

// A copy costs memory beyond its values: a vector's allocation about four
// values' worth, a mixture component (the object and its two vectors)
// about sixteen. Counted with the values, so that copies of many small
// components are bounded as copies of a few large ones are.
constexpr std::size_t kVectorCost = 4;
constexpr std::size_t kComponentCost = 16;

std::size_t values_of(const std::vector<double>& v) { return kVectorCost + v.size(); }
std::size_t values_of(const Gaussian& g) {
  return kComponentCost + g.mean.size() + g.variance.size();
}
std::size_t values_of(const HmmState& s) {
  std::size_t n = kVectorCost;
  for (const Gaussian& g : s.mixes) n += values_of(g);
  return n;
}

// Reads the files of one model set. Serves one caller.
class ModelReader {
 public:
  explicit ModelReader(ModelSet* set) : set_(set) {
    *set_ = ModelSet();
    set_->parmKind.clear();
  }

  bool read(std::FILE* in, const std::string& name, htk::Error* err);

 private:
  bool definition(const Token& t);
  bool macro(char type);
  bool options();
  bool option(const Token& t, bool* taken);
  bool new_hmm(const std::string& name);
  bool hmm(const std::string& name);
  bool states(Hmm* hmm);
  bool transitions(std::size_t size, std::vector<double>* transP);
  bool state_info(HmmState* state);
  bool mixtures(long mixes, HmmState* state);
  bool mixture(Gaussian* g);
  bool mixture_pdf(Gaussian* g);
  bool vector_after(const char* keyword, std::vector<double>* v);
  bool matrix_after(std::vector<double>* m, std::size_t* size);
  bool check_range(const char* what, const std::vector<double>& v, double lo, double hi,
                   bool openLo);

  bool take(Token* t) { return lex_->take(t, err_) || prefix(); }
  bool peek_is(TokenKind kind, const char* text, bool* is);
  bool expect(const char* keyword);
  bool macro_name(std::string* name);
  bool integer(long lo, long hi, long* value);
  bool number(double* value);
  bool set_vec_size(std::size_t n);
  bool set_kind(std::string* held, const std::string& value, const char* what);
  bool fail(const std::string& what, htk::ErrorCode code = htk::ErrorCode::kMalformed);
  bool prefix();
  // Counts values a macro's use copies in; false past kMaxValuesHeld.
  bool hold(std::size_t values);

  ModelSet* set_;
  HmmLexer* lex_ = nullptr;
  htk::Error* err_ = nullptr;
  std::string file_;
  bool kindSet_ = false, durSet_ = false;
  std::map<std::string, std::vector<double>> means_, variances_;
  std::map<std::string, std::pair<std::size_t, std::vector<double>>> transPs_;
  std::map<std::string, HmmState> states_;
  std::map<std::string, Gaussian> mixes_;
  std::size_t copied_ = 0;  // values copied in from macros, with their cost (values_of)
};

bool ModelReader::hold(std::size_t values) {
  copied_ += values;
  return copied_ <= kMaxValuesHeld ||
         fail("the models would hold more than " + std::to_string(kMaxValuesHeld) +
                  " values through their shared macros; no model set is that large",
              htk::ErrorCode::kLimit);
}

bool ModelReader::fail(const std::string& what, htk::ErrorCode code) {
  return htk::fail(err_, code, file_ + ": line " + std::to_string(lex_->line()) + ": " + what);
}

// The lexer's "line N: reason" with the file's name before it.
bool ModelReader::prefix() {
  err_->add_context(file_);
  return false;
}

bool ModelReader::read(std::FILE* in, const std::string& name, htk::Error* err) {
  HmmLexer lex(in);
  lex_ = &lex;
  err_ = err;
  file_ = name;
  Token t;
  while (take(&t)) {
    if (t.kind == TokenKind::kEnd) return true;
    if (!definition(t)) return false;
  }
  return false;
}

bool ModelReader::definition(const Token& t) {
  if (t.kind == TokenKind::kMacro) return macro(t.text[0]);
  if (t.kind == TokenKind::kKeyword && t.text == "BEGINHMM") return hmm(corpus::base_name(file_));
  return fail("expected a macro such as ~o or ~h, found " + describe(t));
}

bool ModelReader::macro(char type) {
  if (type == 'o') return options();
  std::string name;
  if (!macro_name(&name)) return false;
  const std::string what = std::string("~") + type + " \"" + name + "\"";
  auto once = [&](bool fresh) { return fresh || fail(what + " is defined twice"); };
  switch (type) {
    case 'h':
      return new_hmm(name) && expect("BEGINHMM") && hmm(name);
    case 'v': {
      std::vector<double> v;
      if (!expect("VARIANCE") || !vector_after("VARIANCE", &v)) return false;
      if (!check_range("variance", v, 0, HUGE_VAL, true)) return false;
      if (name == "varFloor1") set_->varFloor = v;
      return once(variances_.emplace(name, v).second);
    }
    case 'u': {
      std::vector<double> v;
      if (!expect("MEAN") || !vector_after("MEAN", &v)) return false;
      return check_range("mean", v, -HUGE_VAL, HUGE_VAL, false) &&
             once(means_.emplace(name, v).second);
    }
    case 't': {
      std::pair<std::size_t, std::vector<double>> m;
      return expect("TRANSP") && matrix_after(&m.second, &m.first) &&
             once(transPs_.emplace(name, m).second);
    }
    case 's': {
      HmmState s;
      return state_info(&s) && once(states_.emplace(name, s).second);
    }
    case 'm': {
      Gaussian g;
      return mixture_pdf(&g) && once(mixes_.emplace(name, g).second);
    }
    default:
      return fail("~" + std::string(1, type) + " macros are not supported");
  }
}

bool ModelReader::options() {
  for (;;) {
    const Token* t;
    if (!lex_->peek(&t, err_)) return prefix();
    if (t->kind != TokenKind::kKeyword) return true;
    bool taken = false;
    if (!option(*t, &taken)) return false;
    if (!taken) return true;
  }
}

// Reads one global option when t starts one; *taken says whether it did.
bool ModelReader::option(const Token& t, bool* taken) {
  const std::string k = t.text;
  *taken = k == "STREAMINFO" || k == "VECSIZE" || k == "HMMSETID" || is_parm_kind(k) ||
           is_cov_kind(k) || is_dur_kind(k) || k == "MSDINFO";
  if (!*taken) return true;
  Token skip;
  if (!take(&skip)) return false;
  long n;
  if (k == "STREAMINFO") {
    if (!integer(1, 1 << 20, &n)) return false;
    if (n != 1) return fail("only one stream is supported");
    return integer(1, htk::kMaxVecSize, &n) && set_vec_size(static_cast<std::size_t>(n));
  }
  if (k == "VECSIZE") {
    return integer(1, htk::kMaxVecSize, &n) && set_vec_size(static_cast<std::size_t>(n));
  }
  if (k == "HMMSETID") return take(&skip);
  if (k == "MSDINFO") return fail("multi-space distributions (<MSDINFO>) are not supported");
  if (is_cov_kind(k)) {
    return k == "DIAGC" || fail("covariance kind <" + k + "> is not supported: only <DIAGC>");
  }
  if (is_dur_kind(k)) {
    return k == "NULLD" || fail("duration kind <" + k + "> is not supported: only <NULLD>");
  }
  if (!kindSet_) {
    kindSet_ = true;
    set_->parmKind = k;
    return true;
  }
  return set_->parmKind == k ||
         fail("parameter kind <" + k + "> differs from <" + set_->parmKind + "> given before");
}

bool ModelReader::set_vec_size(std::size_t n) {
  if (set_->vecSize == 0) set_->vecSize = n;
  return set_->vecSize == n || fail("vector size " + std::to_string(n) + " differs from the size " +
                                    std::to_string(set_->vecSize) + " given before");
}

bool ModelReader::new_hmm(const std::string& name) {
  for (const Hmm& other : set_->hmms) {
    if (other.name == name) return fail("HMM \"" + name + "\" is defined twice");
  }
  return true;
}

bool ModelReader::hmm(const std::string& name) {
  if (!new_hmm(name)) return false;
  Hmm hmm;
  hmm.name = name;
  long n;
  if (!options() || !expect("NUMSTATES") || !integer(3, kMaxStates, &n)) return false;
  hmm.states.resize(static_cast<std::size_t>(n - 2));
  if (!states(&hmm) || !transitions(hmm.total_states(), &hmm.transP)) return false;
  bool duration;
  if (!peek_is(TokenKind::kKeyword, "DURATION", &duration)) return false;
  std::vector<double> skipped;
  if (duration && (!expect("DURATION") || !vector_after("DURATION", &skipped))) return false;
  if (!expect("ENDHMM")) return false;
  bool entered = false;
  for (std::size_t j = 1; j + 1 < hmm.total_states(); ++j) entered = entered || hmm.trans(0, j) > 0;
  if (!entered) return fail("HMM \"" + name + "\": its entry state leads to no emitting state");
  set_->hmms.push_back(std::move(hmm));
  return true;
}

bool ModelReader::states(Hmm* hmm) {
  std::vector<bool> seen(hmm->states.size(), false);
  for (;;) {
    bool more;
    if (!peek_is(TokenKind::kKeyword, "STATE", &more)) return false;
    if (!more) break;
    long i;
    if (!expect("STATE") || !integer(2, static_cast<long>(hmm->states.size()) + 1, &i)) {
      return false;
    }
    const std::size_t s = static_cast<std::size_t>(i - 2);
    if (seen[s]) return fail("state " + std::to_string(i) + " is defined twice");
    seen[s] = true;
    bool shared;
    if (!peek_is(TokenKind::kMacro, "s", &shared)) return false;
    if (!shared) {
      if (!state_info(&hmm->states[s])) return false;
      continue;
    }
    Token t;
    std::string name;
    if (!take(&t) || !macro_name(&name)) return false;
    auto found = states_.find(name);
    if (found == states_.end()) return fail("~s \"" + name + "\" is not defined");
    if (!hold(values_of(found->second))) return false;
    hmm->states[s] = found->second;
  }
  for (std::size_t s = 0; s < seen.size(); ++s) {
    if (!seen[s]) {
      return fail("HMM \"" + hmm->name + "\": state " + std::to_string(s + 2) + " is not defined");
    }
  }
  return true;
}

bool ModelReader::transitions(std::size_t size, std::vector<double>* transP) {
  bool shared;
  if (!peek_is(TokenKind::kMacro, "t", &shared)) return false;
  std::size_t n = 0;
  if (shared) {
    Token t;
    std::string name;
    if (!take(&t) || !macro_name(&name)) return false;
    auto found = transPs_.find(name);
    if (found == transPs_.end()) return fail("~t \"" + name + "\" is not defined");
    n = found->second.first;
    if (!hold(values_of(found->second.second))) return false;
    *transP = found->second.second;
  } else if (!expect("TRANSP") || !matrix_after(transP, &n)) {
    return false;
  }
  return n == size || fail("a transition matrix of " + std::to_string(n) + " states for " +
                           std::to_string(size) + " states");
}

bool ModelReader::state_info(HmmState* state) {
  long mixes = 1;
  bool has;
  if (!peek_is(TokenKind::kKeyword, "NUMMIXES", &has)) return false;
  if (has && (!expect("NUMMIXES") || !integer(1, kMaxMixes, &mixes))) return false;
  long one;
  double weight;
  if (!peek_is(TokenKind::kKeyword, "SWEIGHTS", &has)) return false;
  if (has && (!expect("SWEIGHTS") || !integer(1, 1, &one) || !number(&weight))) return false;
  if (!peek_is(TokenKind::kKeyword, "STREAM", &has)) return false;
  if (has && (!expect("STREAM") || !integer(1, 1, &one))) return false;
  return mixtures(mixes, state);
}

bool ModelReader::mixtures(long mixes, HmmState* state) {
  bool listed;
  if (!peek_is(TokenKind::kKeyword, "MIXTURE", &listed)) return false;
  if (!listed) {
    if (mixes > 1) return fail("<NUMMIXES> " + std::to_string(mixes) + " without <MIXTURE>");
    state->mixes.assign(1, Gaussian());
    return mixture(&state->mixes[0]);
  }
  std::vector<Gaussian> byIndex(static_cast<std::size_t>(mixes));
  std::vector<bool> seen(byIndex.size(), false);
  for (bool more = true; more;) {
    long k;
    double w;
    if (!expect("MIXTURE") || !integer(1, mixes, &k) || !number(&w)) return false;
    if (!(w >= 0 && w <= 1)) return fail("mixture weight outside 0..1");
    const std::size_t m = static_cast<std::size_t>(k - 1);
    if (seen[m]) return fail("mixture " + std::to_string(k) + " is defined twice");
    seen[m] = true;
    if (!mixture(&byIndex[m])) return false;
    byIndex[m].weight = w;
    if (!peek_is(TokenKind::kKeyword, "MIXTURE", &more)) return false;
  }
  state->mixes.clear();
  for (std::size_t m = 0; m < byIndex.size(); ++m) {
    if (seen[m]) state->mixes.push_back(std::move(byIndex[m]));
  }
  return true;
}

bool ModelReader::mixture(Gaussian* g) {
  bool shared;
  if (!peek_is(TokenKind::kMacro, "m", &shared)) return false;
  if (!shared) return mixture_pdf(g);
  Token t;
  std::string name;
  if (!take(&t) || !macro_name(&name)) return false;
  auto found = mixes_.find(name);
  if (found == mixes_.end()) return fail("~m \"" + name + "\" is not defined");
  if (!hold(values_of(found->second))) return false;
  *g = found->second;
  return true;
}

bool ModelReader::mixture_pdf(Gaussian* g) {
  bool has;
  long skip;
  if (!peek_is(TokenKind::kKeyword, "RCLASS", &has)) return false;
  if (has && (!expect("RCLASS") || !integer(0, 1L << 30, &skip))) return false;
  // A mean and a variance, each given here or by a macro's name.
  struct Part {
    const char* macro;
    const char* keyword;
    std::map<std::string, std::vector<double>>* macros;
    std::vector<double>* v;
  };
  const Part parts[] = {{"u", "MEAN", &means_, &g->mean},
                        {"v", "VARIANCE", &variances_, &g->variance}};
  for (const Part& p : parts) {
    bool shared;
    if (!peek_is(TokenKind::kMacro, p.macro, &shared)) return false;
    if (!shared) {
      if (!expect(p.keyword) || !vector_after(p.keyword, p.v)) return false;
      continue;
    }
    Token t;
    std::string name;
    if (!take(&t) || !macro_name(&name)) return false;
    auto found = p.macros->find(name);
    if (found == p.macros->end()) {
      return fail("~" + std::string(p.macro) + " \"" + name + "\" is not defined");
    }
    if (!hold(values_of(found->second))) return false;
    *p.v = found->second;
  }
  if (!check_range("mean", g->mean, -HUGE_VAL, HUGE_VAL, false) ||
      !check_range("variance", g->variance, 0, HUGE_VAL, true)) {
    return false;
  }
  // Scoring divides by each variance: one whose inverse overflows would
  // make every frame impossible, for no reason a reader could see.
  for (double v : g->variance) {
    if (v >= DBL_MIN) continue;
    char shown[32];
    std::snprintf(shown, sizeof shown, "%g", v);
    return fail(std::string("variance ") + shown +
                " below the smallest normal number (2.2e-308), which scoring cannot divide by");
  }
  if (!peek_is(TokenKind::kKeyword, "GCONST", &has)) return false;
  if (!has) {
    g->gConst = gconst(g->variance);
    return true;
  }
  // A <GCONST> is used as given, but none of n variances, each at most
  // DBL_MAX and at least DBL_MIN, lies beyond n (log 2 pi + log DBL_MAX):
  // one that does would make scores overflow to infinity.
  if (!expect("GCONST") || !number(&g->gConst)) return false;
  const double bound =
      static_cast<double>(g->variance.size()) * (std::log(6.283185307179586) + std::log(DBL_MAX));
  if (std::fabs(g->gConst) > bound) {
    char shown[32];
    std::snprintf(shown, sizeof shown, "%g", g->gConst);
    return fail(std::string("<GCONST> ") + shown + " cannot come from " +
                std::to_string(g->variance.size()) + " variances");
  }
  return true;
}

bool ModelReader::vector_after(const char* keyword, std::vector<double>* v) {
  long n;
  if (!integer(1, htk::kMaxVecSize, &n)) return false;
  if (std::string(keyword) != "DURATION" && !set_vec_size(static_cast<std::size_t>(n))) {
    return false;
  }
  v->resize(static_cast<std::size_t>(n));
  for (double& x : *v) {
    if (!number(&x)) return false;
  }
  return true;
}

bool ModelReader::matrix_after(std::vector<double>* m, std::size_t* size) {
  long n;
  if (!integer(3, kMaxStates, &n)) return false;
  *size = static_cast<std::size_t>(n);
  m->resize(*size * *size);
  for (double& x : *m) {
    if (!number(&x)) return false;
  }
  return check_range("transition probability", *m, 0, 1, false);
}

bool ModelReader::check_range(const char* what, const std::vector<double>& v, double lo, double hi,
                              bool openLo) {
  for (double x : v) {
    const bool inside = std::isfinite(x) && (openLo ? x > lo : x >= lo) && x <= hi;
    if (!inside) {
      char shown[32];
      std::snprintf(shown, sizeof shown, "%g", x);
      return fail(std::string(what) + " " + shown + (openLo ? " not above 0" : " out of range"));
    }
  }
  return true;
}

bool ModelReader::peek_is(TokenKind kind, const char* text, bool* is) {
  const Token* t;
  if (!lex_->peek(&t, err_)) return prefix();
  *is = t->kind == kind && t->text == text;
  return true;
}

bool ModelReader::expect(const char* keyword) {
  Token t;
  if (!take(&t)) return false;
  if (t.kind == TokenKind::kKeyword && t.text == keyword) return true;
  return fail(std::string("expected <") + keyword + ">, found " + describe(t));
}

bool ModelReader::macro_name(std::string* name) {
  Token t;
  if (!take(&t)) return false;
  if (t.kind != TokenKind::kQuoted && t.kind != TokenKind::kWord) {
    return fail("expected a macro name, found " + describe(t));
  }
  *name = t.text;
  return true;
}

bool ModelReader::integer(long lo, long hi, long* value) {
  Token t;
  if (!take(&t)) return false;
  const char* end = t.text.data() + t.text.size();
  const std::from_chars_result r = std::from_chars(t.text.data(), end, *value);
  if (t.kind != TokenKind::kWord || r.ec != std::errc() || r.ptr != end) {
    return fail("expected a whole number, found " + describe(t));
  }
  if (*value < lo || *value > hi) {
    return fail(t.text + " must be " +
                (lo == hi ? std::to_string(lo)
                          : "from " + std::to_string(lo) + " to " + std::to_string(hi)));
  }
  return true;
}

bool ModelReader::number(double* value) {
  Token t;
  if (!take(&t)) return false;
  const char* begin = t.text.data();
  const char* end = begin + t.text.size();
  if (begin != end && *begin == '+') ++begin;
  const std::from_chars_result r = std::from_chars(begin, end, *value);
  if (t.kind != TokenKind::kWord || r.ec != std::errc() || r.ptr != end) {
    return fail("expected a number, found " + describe(t));
  }
  return std::isfinite(*value) || fail("the number " + t.text + " is not finite");
}

}  // namespace

bool read_model_files(const std::vector<std::string>& paths, ModelSet* set, htk::Error* err) {
  ModelReader reader(set);
  for (const std::string& path : paths) {
    htk::UniqueFile in;
    if (!htk::open_regular_stream(path, &in, err)) {
      err->add_context(path);
      return false;
    }
    if (!reader.read(in.get(), path, err)) return false;
  }
  return true;
}

bool read_models_folder(const std::string& dir, ModelSet* set, htk::Error* err) {
  const std::string base = dir.empty() || dir.back() == '/' ? dir : dir + "/";
  std::vector<std::string> paths;
  struct stat st;
  if (::stat((base + "macros").c_str(), &st) == 0) paths.push_back(base + "macros");
  paths.push_back(base + "hmmdefs");
  if (!read_model_files(paths, set, err)) return false;
  if (set->hmms.empty()) {
    return htk::fail(err, htk::ErrorCode::kMalformed, paths.back() + ": holds no HMM");
  }
  return true;
}

bool read_model_text(const std::string& text, const std::string& name, ModelSet* set,
                     htk::Error* err) {
  ModelReader reader(set);
  if (text.empty()) return true;
  htk::UniqueFile in(fmemopen(const_cast<char*>(text.data()), text.size(), "r"));
  if (!in) return htk::fail_errno(err, errno, name + ": " + std::strerror(errno));
  return reader.read(in.get(), name, err);
}

}  // namespace models
