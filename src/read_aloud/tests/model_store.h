// A temporary model store holding the required files of every model (empty
// files: the fake engine reads nothing).
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "read_aloud/store/catalog.h"

namespace pelio::read_aloud::testing {

struct TempModelStore {
  std::filesystem::path base;
  TempModelStore() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "pelio-models-XXXXXX").string();
    base = mkdtemp(tmpl.data());
    add(TtsModelId::KittenMiniEnV08,
        {"model.onnx", "voices.bin", "tokens.txt", "lexicon.txt", "guesser.fst"});
    add(TtsModelId::TavlinEn35m, {"tavlin-en-35m.fp16.safetensors", "tokenizer.model",
                                  "tavlin-en-f1.npy", "tavlin-en-m1.npy", "WEIGHTS_LICENSE.md"});
    // Supertonic stays missing.
  }
  ~TempModelStore() { std::filesystem::remove_all(base); }
  void add(TtsModelId id, std::initializer_list<const char*> files) {
    auto dir = get_model_dir(base, id);
    std::filesystem::create_directories(dir);
    for (const char* f : files) std::ofstream(dir / f) << f;
  }
};

}  // namespace pelio::read_aloud::testing
