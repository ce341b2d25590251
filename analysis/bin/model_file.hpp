// The speech model file read by the program itself before whisper.cpp sees it.
//
// whisper.cpp 1.9.1 believes every figure of a model file: it sizes its buffers from the header
// before it reads what the header describes. A mel filter bank wider than the 201 bins of its
// spectrogram overruns the heap; a vocabulary count near 2^31 grows the token tables by gigabytes
// while reading past the end of the file; hyper-parameters out of the family's range make it
// allocate weights the file does not hold, index past its token tables or divide by zero. So the
// file's layout is walked here first, every figure checked against the file's size and the bounds
// of the Whisper family, and nothing the library would allocate from it may exceed what the file
// actually carries.
//
// The layout (little-endian throughout):
//   u32 magic 0x67676d6c ("ggml");
//   11 × i32: n_vocab, n_audio_ctx, n_audio_state, n_audio_head, n_audio_layer, n_text_ctx,
//             n_text_state, n_text_head, n_text_layer, n_mels, ftype;
//   i32 n_mel, i32 n_fft, then n_mel × n_fft f32 (the mel filter bank);
//   i32 count, then count × (u32 length, length bytes) (the vocabulary);
//   tensors until the end of the file: i32 n_dims, i32 name length, i32 type, n_dims × i32 extent,
//   the name, then the data.
#pragma once

#include <cstdio>
#include <string>

#include <tl/expected.hpp>

namespace lumivale_asr {

// Checks the open file (read from its current position, which must be its start) as a speech
// model. The error is a Spanish description of the first fault found. The position is left
// anywhere.
tl::expected<void, std::string> check_speech_model(std::FILE* file);

}  // namespace lumivale_asr
