// The desktop program's file list with 10 000 rows: the cost of one frame while scrolling (move by a
// step, paint the visible cards). Runs on Qt's offscreen platform.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPixmap>
#include <QScrollBar>

#include "imaging/codecs/builtin.h"
#include "ui/mainwindow/filegrid.h"
#include "ui/mainwindow/filelistmodel.h"

static void BM_ScrollFrame(benchmark::State& state) {
  TFileListModel model;
  QVector<TListedFile> files;
  for (int i = 0; i < 10000; ++i) {
    TListedFile f;
    f.Name = QString("photo%1.jpg").arg(i);
    f.Folder = QString("/home/user/Pictures/2026/trip%1/").arg(i / 200);
    f.Size = 1000000 + i;
    f.Modified = f.Created = QDateTime::currentDateTime();
    files.push_back(f);
  }
  model.AppendMany(files);
  TFileGrid grid;
  grid.setModel(&model);
  grid.resize(900, 700);
  grid.show();
  QScrollBar* bar = grid.verticalScrollBar();
  int step = int(state.range(0));
  QPixmap frame(grid.viewport()->size());
  for (auto _ : state) {
    int v = bar->value() + step;
    if (v > bar->maximum()) v = 0;
    bar->setValue(v);
    grid.viewport()->render(&frame);
  }
  state.SetLabel("10000 rows");
}
BENCHMARK(BM_ScrollFrame)->Arg(40)->Arg(700)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  IEInitialize();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
