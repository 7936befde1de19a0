#pragma once
// whisper.cpp's tiny test model (models/for-tests-ggml-tiny.bin in its
// release: the real file layout with random weights) as a catalogue entry,
// with the file's size and SHA-1, for the programs that run the real library
// on it: the library tests, the model fuzzer and the whisper-cli benchmark.

#include "whisper/whisper_models.h"

inline const QLWhisper::Model kTinyTestModel{"tiny",
                                             "for-tests-ggml-tiny.bin",
                                             575451,
                                             "Tiny",
                                             "test model",
                                             {384, 4, 4, 80},
                                             "51ee8a51afc6f27a39ea00053382ada4abd8057c"};
