#include "support/reference_support.hpp"

#include <string>

#include "schema/definitions.hpp"

namespace crdforge::testing {

namespace {

bool isIntOrString(const DataValue& v) {
  if (!v.isMap()) return false;
  const DataValue* format = v.asMap()->find("format");
  return format && format->equalsString("int-or-string");
}

DataValue stringOrInteger() {
  auto typeOnly = [](std::string_view type) {
    MapPtr m = NewOrderedMap();
    m->Set("type", DataValue::string(type));
    return DataValue::map(std::move(m));
  };
  ListPtr choices = newList();
  choices->items.push_back(typeOnly("string"));
  choices->items.push_back(typeOnly("integer"));
  MapPtr m = NewOrderedMap();
  m->Set("oneOf", DataValue::list(std::move(choices)));
  return DataValue::map(std::move(m));
}

// One container of the input whose copy exists, still empty, and waits to be filled.
struct CopyFrame {
  const DataValue* source;  // a mapping or a list of the input; the input is not changed
  DataValue copy;           // shares the new container with its place in the result
};

// A new, empty container of the same kind as `v`, or `v` itself for a scalar.
DataValue shallowCopy(const DataValue& v) {
  if (v.isMap()) return DataValue::map(NewOrderedMap());
  if (v.isList()) return DataValue::list(newList());
  return v;
}

void queueCopy(std::vector<CopyFrame>& pending, const DataValue& source, const DataValue& copy) {
  if (copy.isMap() || copy.isList()) pending.push_back(CopyFrame{&source, copy});
}

}  // namespace

DataValue replaceIntOrString(const DataValue& data) {
  // An explicit stack, as the trees under test are far deeper than the call stack allows.
  DataValue result = shallowCopy(data);
  std::vector<CopyFrame> pending;
  queueCopy(pending, data, result);
  while (!pending.empty()) {
    CopyFrame frame = std::move(pending.back());
    pending.pop_back();
    if (frame.source->isMap()) {
      OrderedMap& out = *frame.copy.asMap();
      for (const auto& e : frame.source->asMap()->entries()) {
        if (isIntOrString(e.value)) {
          // The whole entry goes, with whatever else it held; nothing inside is walked.
          out.Set(e.key, stringOrInteger());
          continue;
        }
        DataValue copy = shallowCopy(e.value);
        queueCopy(pending, e.value, copy);
        out.Set(e.key, std::move(copy));
      }
    } else {
      auto& out = frame.copy.asList()->items;
      for (const DataValue& item : frame.source->asList()->items) {
        // List elements are copied, never replaced, whatever their "format".
        DataValue copy = shallowCopy(item);
        queueCopy(pending, item, copy);
        out.push_back(std::move(copy));
      }
    }
  }
  return result;
}

Result<void> writeTargets(const std::vector<SchemaTarget>& targets, const Settings& settings) {
  std::vector<RenderedSchema> rendered;
  RenderState state;
  if (auto r = renderSchemaTargets(targets, settings, rendered, state); !r) return r;
  return writeRenderedSchemas(rendered, settings);
}

Result<void> writeOneSchema(const DataValue& schema, std::string_view filename,
                            const Settings& settings) {
  SchemaTarget target{schema, FileName(std::string(filename)), nullptr, {}, {}};
  return writeTargets({target}, settings);
}

Result<void> writeDefinitions(const std::vector<MapPtr>& defs, std::string_view filenameFormat,
                              bool denyRoot) {
  Settings settings{std::string(filenameFormat), denyRoot};
  return writeTargets(planSchemaFiles(defs, filenameFormat), settings);
}

}  // namespace crdforge::testing
