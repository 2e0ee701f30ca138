// The parser's side of building values from its events (see value_builder.hpp): while a
// document is built, its nodes go to the builder instead of the arena, and at the first
// node the builder cannot take, the rest of it goes to the arena after all.
#include "yaml/scalar_value.hpp"
#include "yaml/yaml_parser.hpp"

namespace crdforge {

namespace {

// A scalar text at least this long is not copied into its value: the scanner's store,
// which holds it, is kept with the document instead (handing the store over costs a new
// one for the texts after it, so short texts are copied).
constexpr uint32_t kKeptTextFrom = 64 << 10;

}  // namespace

YamlParser::YamlParser(InputStream& in) : scanner_(in) {}

YamlParser::~YamlParser() = default;

void YamlParser::buildValues(bool mergeKeys) {
  builder_ = std::make_unique<ValueBuilder>();
  mergeKeys_ = mergeKeys;
}

void YamlParser::wantValuesWhile(std::string key, std::string value) {
  builder_->wantValuesWhile(std::move(key), std::move(value));
}

void YamlParser::beginBuilding() {
  building_ = true;
  builder_->begin();
  // Every text a built value keeps is copied (or its store kept) as its token is taken.
  scanner_.dropTextWhenIdle(true);
}

void YamlParser::buildScalar(const Token& t) {
  std::string_view text = scanner_.text(t);
  bool stays = false;
  if (t.textLen >= kKeptTextFrom && builder_->borrows()) {
    // The token being added is the head of the scanner's queue.
    text = builder_->keepText(scanner_.takeTextOfHead(), t.textOff, t.textLen);
    stays = true;
  }
  builder_->scalar(text, t.style, tag_, stays);
  textAdjust_ += static_cast<int64_t>(tag_.size());  // a tree stores the tag
  tag_.clear();
}

bool YamlParser::isMergeKeyAt(const Token& t) const {
  return builder_->atKey() && isMergeKeyScalar(scanner_.text(t), t.style, tag_);
}

void YamlParser::handOver() {
  building_ = false;
  scanner_.dropTextWhenIdle(false);
  builtNodes_ = builder_->nodes();
  builtDepthSum_ = builder_->depthSum();
  ValueBuilder::Handover h = builder_->handOver();
  if (h.built->open.empty()) return;  // nothing built yet: the whole document is a tree
  // The open containers' nodes stand outside the tree (no parent links to them), so the
  // conversion starts from each of them only where the built values left it.
  auto& nodes = arena_->nodes;
  for (BuiltValue::Open& o : h.built->open) {
    auto index = static_cast<uint32_t>(nodes.size());
    YamlNode& n = nodes.emplace_back();
    n.kind = o.container.isMap() ? YamlNodeKind::Mapping : YamlNodeKind::Sequence;
    o.node = index;
    open_.push_back({index, YamlNode::kNone});
    ++handoverNodes_;
  }
  if (h.pendingKey) {
    // The first child of the innermost one. A key that is not plain is its own text,
    // whatever it reads.
    auto index = static_cast<uint32_t>(nodes.size());
    YamlNode& n = nodes.emplace_back();
    nodes[open_.back().node].first = index;
    nodes[open_.back().node].children = 1;
    open_.back().last = index;
    n.style = ScalarStyle::DoubleQuoted;
    n.textOff = storeText(*h.pendingKey);
    n.textLen = static_cast<uint32_t>(h.pendingKey->size());
    ++handoverNodes_;
    textAdjust_ -= static_cast<int64_t>(h.pendingKey->size());
  }
  doc_.built = std::move(h.built);
}

void YamlParser::endBuilding() {
  building_ = false;
  scanner_.dropTextWhenIdle(false);
  builtNodes_ = builder_->nodes();
  builtDepthSum_ = builder_->depthSum();
  doc_.built = builder_->finish();
}

}  // namespace crdforge
