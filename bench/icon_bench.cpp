// The drawn pictures: the tray picture is drawn whenever the icon state changes, the app
// icon and its PNG once per installation.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "icon/picture.h"

namespace {

void BM_DrawTrayPicture(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(lw::draw_tray_picture(1));
}
BENCHMARK(BM_DrawTrayPicture);

void BM_DrawAppIcon(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(lw::draw_app_icon());
}
BENCHMARK(BM_DrawAppIcon)->Unit(benchmark::kMillisecond);

void BM_EncodePng(benchmark::State& state) {
  const lw::Picture icon = lw::draw_app_icon();
  for (auto _ : state) benchmark::DoNotOptimize(lw::encode_png(icon));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(icon.rgba.size()));
}
BENCHMARK(BM_EncodePng);

}  // namespace
