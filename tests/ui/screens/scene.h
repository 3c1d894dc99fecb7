// Screenshot scenes: each builds one window in the colour scheme applied before it runs; the
// screenshot program shows it on a real X server (Xvfb), lets it settle and saves what the screen shows.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QWidget;

struct TScene {
  std::string Name;  // file name stem: <name>-<scheme>.png
  // Schemes to shoot in (names of the colour schemes; empty: "White" and "Black").
  std::vector<std::string> Schemes;
  bool Touch = false;
  // Builds and returns the window (not yet shown). May run extra steps after it is shown.
  std::function<std::unique_ptr<QWidget>()> Make;
  std::function<void(QWidget&)> AfterShow;
};

std::vector<TScene>& Scenes();
// The bundled sample images, for scenes that need a list.
std::string SourceSamples();

struct TSceneRegistration {
  explicit TSceneRegistration(TScene scene) { Scenes().push_back(std::move(scene)); }
};
