/*
 * Builds and drives the main window: the table of actions, the ribbon using them, the file grid
 * with its preview pane and detail labels, the output controls and the status bar. Settings are
 * read into settings_ and effects_ before anything is built; controls write changes back into
 * settings_, and SaveOnClose stores them. The folder search, thumbnailer, preview loader and the
 * conversion status sink report through queued signals into the list model and preview. A 250 ms
 * timer keeps command enabling current and feeds ConvertWatchQueue. Actions must exist before the
 * ribbon and central widget, which look them up by name.
 */
#include "ui/mainwindow/mainwindow.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QInputDialog>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>

#include "engine/inifile.h"
#include "engine/filelist.h"
#include "engine/paths.h"
#include "engine/placement.h"
#include "engine/presets.h"
#include "engine/shell.h"
#include "ui/common/dialogs.h"
#include "ui/common/imagefilter.h"
#include "ui/mainwindow/filegrid.h"
#include "ui/mainwindow/filelistmodel.h"
#include "ui/mainwindow/foldersearch.h"
#include "ui/mainwindow/previewpane.h"
#include "ui/mainwindow/thumbnailer.h"
#include "ui/platform/desktopservices.h"
#include "ui/ribbon/menus.h"
#include "ui/ribbon/ribbon.h"
#include "ui/status/queuedsink.h"
#include "ui/status/statuswindow.h"
#include "ui/theme/colorscheme.h"
#include "ui/theme/glyphs.h"

namespace {

// The folder combo's first entry; OnOutputFolderText compares against this exact text.
const char* const kSameAsSource = "[ Same as source image ]";

// The same rule as imgconv's, so that both list the same files of a folder.
bool IsReadableExt(const QString& path) { return IsListableFile(path.toStdString()); }

// The row of the output type list; an index outside the list converts as the last classic type does.
int OutputTypeRow(int32_t outputFormat) {
  const int count = int(std::size(OutputTypes));
  // With 10 types, 12 or -1 both fall back to kLastClassicOutputType, while 3 stays 3.
  return outputFormat >= 0 && outputFormat < count ? int(outputFormat) : int(kLastClassicOutputType);
}

}  // namespace

TFormMain::TFormMain(TStartup startup, QWidget* parent) : QMainWindow(parent), startup_(std::move(startup)) {
  setObjectName("FormMain");
  // 1. Product information and caption.
  const QString title = QString::fromStdString(startup_.Product.Name);
  setWindowTitle(title);
  setWindowIcon(AppIcon());
  resize(1040, 720);

  // 3. Settings folder, defaults, the settings file (the scheme must be known before building).
  settingsPath_ = SettingsFolderFor(startup_.Product.Name, true) + SettingsFileName(startup_.Product.Name);
  SetAppDefaults(settings_);
  SetEffectDefaults(effects_, startup_.ProgramFolder);
  // Whether a settings file was found decides in LoadStartupState if the window is first centred.
  settingsExisted_ = LoadSettings(settings_, settingsPath_);
  ApplyColorScheme(QString::fromStdString(settings_.ASkinName), settings_.TouchMode);

  // Actions come first because the ribbon and central widget fetch them by name, and Action
  // returns null for unknown names.
  CreateActions();
  CreateRibbon();
  CreateCentral();
  // Needs the built ribbon, whose size hint sets the width.
  FitRibbonWidth();
  // 2. The hint font's face for the window and its parts.
  UseHintFontFace(this);

  status_ = new TfrmStatus(this);
  sink_ = new TQueuedStatusSink(this);
  status_->Attach(*sink_);
  connect(status_, &TfrmStatus::CancelRequested, this, &TFormMain::CancelConversion);
  connect(sink_, &TQueuedStatusSink::ReadingFile, this, [this](int, const QString& path) {
    // While converting, each file being read is shown in the preview, without details.
    previewLoader_->Request(path, preview_->size(), false);
  });
  connect(sink_, &TQueuedStatusSink::RowDone, this,
          [this](int outcome, const QString& source, const QString& output, const QString& error) {
            switch (TRowOutcome(outcome)) {
              case TRowOutcome::Written:
                // A file with several outputs stays failed when any of them failed.
                if (files_->MarkOf(source) != TRunMark::Failed) files_->SetMark(source, TRunMark::Converted, output);
                break;
              // A cancelled row loses its mark altogether.
              case TRowOutcome::Cancelled: files_->SetMark(source, TRunMark::None, {}); break;
              default: files_->SetMark(source, TRunMark::Failed, error); break;
            }
          });

  // Runs after CreateCentral because it fills the output controls built there.
  LoadStartupState();

  // 7. Not busy; drops accepted; the clipboard watched.
  setAcceptDrops(true);
  connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this, &TFormMain::RecomputePasteFlag);
  RecomputePasteFlag();
  // Removed again in the destructor.
  qApp->installEventFilter(this);

  auto* idle = new QTimer(this);
  connect(idle, &QTimer::timeout, this, &TFormMain::UpdateCommands);
  connect(idle, &QTimer::timeout, this, &TFormMain::ConvertWatchQueue);
  // Polled rather than event-driven: every 250 ms the commands are re-enabled and the watch queue
  // is processed.
  idle->start(250);
  UpdateCommands();
}

TFormMain::~TFormMain() {
  // The filter is removed first; then watching stops and the conversion thread is told to stop and
  // joined before members go away.
  qApp->removeEventFilter(this);
  StopWatching();
  stop_ = true;
  if (runner_.joinable()) runner_.join();
}

// ------------------------------------------------------------------------------------ actions

void TFormMain::CreateActions() {
  // One row of the action table; an empty run means the action is wired separately below or is
  // only a toggle.
  struct Def {
    const char* name;
    const char* caption;
    const char* iconText;
    TGlyph glyph;
    QKeySequence key;
    std::function<void()> run;
    bool checkable;
  };
  const Def defs[] = {
      {"acAddFiles", "&Add File(s)", "Add\nFile(s)", TGlyph::AddFiles, QKeySequence("Alt+A"), [this] { AddFilesDialog(); }, false},
      {"acAddFolder", "Add &Folder", "Add\nFolder", TGlyph::AddFolder, QKeySequence("Alt+D"), [this] { AddFolderDialog(); }, false},
      {"actPaste", "&Paste", "Paste", TGlyph::Paste, QKeySequence("Ctrl+V"), [this] { Paste(); }, false},
      {"acRemove", "&Remove", "Remove", TGlyph::Remove, QKeySequence(Qt::Key_Delete), [this] { Remove(); }, false},
      {"acRemoveAll", "R&emove All", "Remove All", TGlyph::RemoveAll, {}, [this] { RemoveAll(); }, false},
      {"acMoveUp", "Move &Up", "Move Up", TGlyph::MoveUp, {}, [this] { MoveSelected(-1); }, false},
      {"acMoveDown", "Move &Down", "Move Down", TGlyph::MoveDown, {}, [this] { MoveSelected(1); }, false},
      {"acOpenSelectFileFolder", "&Open Source Folder", "Open Source Folder", TGlyph::OpenSourceFolder, {},
       [this] { OpenSourceFolder(); }, false},
      {"acOpenOutputFolder", "O&pen Output Folder", "Open Output Folder", TGlyph::OpenOutputFolder, {},
       [this] { OpenOutputFolder(); }, false},
      {"acOptions", "Op&tions", "Options", TGlyph::Options, {},
       [this] {
         if (startup_.ShowOptions) startup_.ShowOptions(this);
       },
       false},
      {"actEncoderSettings", "Encoder Settings...", "Encoder\nSettings...", TGlyph::EncoderSettings, {},
       [this] {
         if (startup_.ShowEncoderSettings) startup_.ShowEncoderSettings(this);
       },
       false},
      {"actOutputNames", "Output &Names...", "Output\nNames...", TGlyph::OutputNames, {},
       [this] {
         if (startup_.ShowOutputNames) startup_.ShowOutputNames(this);
       },
       false},
      {"actEffects", "Effects...", "Effects...", TGlyph::Effects, {},
       [this] {
         if (startup_.ShowEffects) startup_.ShowEffects(this);
       },
       false},
      {"actConvert", "Convert", "Convert", TGlyph::Convert, QKeySequence(Qt::Key_F3), [this] { Convert(); }, false},
      {"actRibbonForm", "Ribbon &Form", "Ribbon\nForm", TGlyph::RibbonForm, {}, {}, true},
      {"actApplicationButton", "&Application Button", "Application\nButton", TGlyph::ApplicationButton, {}, {}, true},
      {"actTouchMode", "Touch &Mode", "Touch\nMode", TGlyph::TouchMode, {}, {}, true},
      {"actVisible", "&Visible", "Visible", TGlyph::QatVisible, {}, {}, true},
      {"acQATAboveRibbon", "Ab&ove the Ribbon", "Above the Ribbon", TGlyph::QatAbove, {}, {}, true},
      {"acQATBelowRibbon", "B&elow the Ribbon", "Below the Ribbon", TGlyph::QatBelow, {}, {}, true},
      {"actRadialMenu", "&Radial Menu", "Radial\nMenu", TGlyph::RadialMenu, {}, {}, true},
      {"actMiniToolbar", "Mini &Toolbar", "Mini\nToolbar", TGlyph::MiniToolbar, {}, {}, true},
      {"actHelpContent", "Help &Content", "Help\nContent", TGlyph::HelpContent, QKeySequence(Qt::Key_F1),
       [this] { OpenDocument(startup_.Product.HelpContectLink); }, false},
      {"actHomePage", "Home &Page", "Home\nPage", TGlyph::HomePage, {},
       [this] { OpenDocument(startup_.Product.HelpHomePageLink); }, false},
      {"actCheckforUpdates", "Check for &Updates", "Check for\nUpdates", TGlyph::CheckForUpdates, {},
       [this] { OpenDocument(startup_.Product.HelpCheckForUpdatesLink); }, false},
      {"actContactSupport", "Contact Technical &Support", "Contact Technical\nSupport", TGlyph::Support, {},
       [this] { OpenDocument(startup_.Product.HelpSupportLink); }, false},
      {"actMoreFreeTools", "More Free &Tools", "More Free\nTools", TGlyph::MoreTools, {},
       [this] { OpenDocument(startup_.Product.HelpMoreFreeToolsLink); }, false},
      {"actAbout", "A&bout", "About", TGlyph::About, {},
       [this] {
         if (startup_.ShowAbout) startup_.ShowAbout(this);
       },
       false},
      {"acExit", "E&xit", "Exit", TGlyph::Exit, QKeySequence("Alt+F4"), [this] { close(); }, false},
      {"actPresets", "Prese&ts", "Presets", TGlyph::Presets, {}, {}, false},
      {"acSelectFailed", "Select &Failed", "Select Failed", TGlyph::SelectFailed, {}, [this] { SelectNextFailed(); }, false},
      {"acRetryFailed", "Retr&y Failed", "Retry Failed", TGlyph::RetryFailed, {}, [this] { RetryFailed(); }, false},
      {"acRemoveConverted", "Remove &Converted", "Remove Converted", TGlyph::RemoveConverted, {},
       [this] { RemoveConverted(); }, false},
      {"actWatchFolder", "&Watch Folder...", "Watch\nFolder", TGlyph::WatchFolder, {}, {}, true},
  };
  // Each action belongs to the window, is found later by its object name through actions_, and
  // keeps its glyph as a property.
  for (const Def& d : defs) {
    auto* a = new QAction(GlyphIcon(d.glyph), d.caption, this);
    a->setObjectName(d.name);
    a->setIconText(d.iconText);
    a->setProperty("glyph", int(d.glyph));
    if (!d.key.isEmpty()) a->setShortcut(d.key);
    a->setCheckable(d.checkable);
    if (d.run) connect(a, &QAction::triggered, this, d.run);
    // Added to the window so its shortcut works anywhere in it.
    addAction(a);
    actions_.insert(d.name, a);
  }
  // The data values are the positions compared with QuickAccessPosition in UpdateCommands.
  Action("acQATAboveRibbon")->setData(0);
  Action("acQATBelowRibbon")->setData(1);
  // Action groups are exclusive by default, so only one of the two positions can be checked.
  qatPosition_ = new QActionGroup(this);
  qatPosition_->addAction(Action("acQATAboveRibbon"));
  qatPosition_->addAction(Action("acQATBelowRibbon"));
  connect(qatPosition_, &QActionGroup::triggered, this, [this](QAction* a) {
    ribbon_->SetQuickAccessPosition(a->data().toInt());
    SaveBarLayout();
  });
  menuStyle_ = new QActionGroup(this);
  menuStyle_->addAction(Action("actRadialMenu"));
  // Exclusive as well; ShowContextMenu reads which of the two is checked.
  menuStyle_->addAction(Action("actMiniToolbar"));
  connect(Action("actRibbonForm"), &QAction::triggered, this, [this](bool on) { SetRibbonForm(on); });
  connect(Action("actWatchFolder"), &QAction::triggered, this, [this](bool on) {
    if (!on) {
      StopWatching();
      return;
    }
    // Unchecked before the dialog so that a cancelled dialog leaves watching off.
    Action("actWatchFolder")->setChecked(false);  // until a folder is watched
    const QString folder = QFileDialog::getExistingDirectory(this, "Select the folder to watch");
    if (!folder.isEmpty()) StartWatching(folder);
  });
  connect(Action("actApplicationButton"), &QAction::triggered, this,
          [this](bool on) { ribbon_->SetApplicationButtonVisible(on); });
  connect(Action("actTouchMode"), &QAction::triggered, this, [this](bool on) { SetTouchMode(on); });
  connect(Action("actVisible"), &QAction::triggered, this, [this](bool on) { ribbon_->SetQuickAccessVisible(on); });
}

void TFormMain::FitRibbonWidth() {
  // Wide enough for every ribbon group where the screen allows; narrower, the ribbon scrolls.
  if (isMaximized() || isFullScreen()) return;
  const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  // The frame's extra width: a 1056 px frame around a 1040 px window gives 16.
  const int frame = frameGeometry().width() - width();
  // Ribbon width plus 16, capped by the screen: a 1200 px ribbon on a 1920 px screen with a 16 px
  // frame gives 1216.
  const int fit = std::min(ribbon_->sizeHint().width() + 16, area.width() - frame);
  if (fit <= width()) return;
  resize(fit, height());
  // Grown to the right, it stays on the screen.
  const int over = frameGeometry().right() - area.right();
  // A window whose right edge lands at 2000 on a screen ending at 1919 moves 81 px left, never
  // past the screen's left edge.
  if (over > 0 && isVisible()) move(std::max(area.left(), x() - over), y());
}

// Null for an unknown name, and callers use the result without checking.
QAction* TFormMain::Action(const QString& name) const { return actions_.value(name, nullptr); }

// ------------------------------------------------------------------------------------- ribbon

void TFormMain::CreateRibbon() {
  ribbon_ = new TRibbon(this);
  ribbon_->SetTitle(windowTitle());
  // The second argument is the tab's key tip letter.
  const int home = ribbon_->AddTab("Home", "H");
  const int look = ribbon_->AddTab("Appearance", "A");
  const int help = ribbon_->AddTab("Help", "E");

  TRibbonGroup* file = ribbon_->AddGroup(home, "File");
  file->AddLarge(Action("acAddFiles"), "A");
  file->AddLarge(Action("acAddFolder"), "D");
  file->AddLarge(Action("actPaste"), "V");
  file->AddSmall(Action("acRemove"), "R");
  file->AddSmall(Action("acRemoveAll"), "E");
  file->AddSmall(Action("acMoveDown"), "W");
  file->AddSmall(Action("acMoveUp"), "U");
  TRibbonGroup* options = ribbon_->AddGroup(home, "Options");
  options->AddSmall(Action("acOpenSelectFileFolder"), "O");
  options->AddSmall(Action("acOpenOutputFolder"), "P");
  options->AddLarge(Action("actEffects"), "F");
  options->AddLarge(Action("actEncoderSettings"), "S");
  options->AddLarge(Action("actOutputNames"), "M");
  options->AddLarge(Action("acOptions"), "T");
  TRibbonGroup* convert = ribbon_->AddGroup(home, "Convert");
  convert->AddLarge(Action("actConvert"), "C");
  // After a run: find the files that failed, convert them again, or clear the converted ones away.
  convert->AddSmall(Action("acSelectFailed"), "L");
  convert->AddSmall(Action("acRetryFailed"), "Y");
  convert->AddSmall(Action("acRemoveConverted"), "K");
  convert->AddLarge(Action("actWatchFolder"), "G");
  // Presets: the output type, encoder settings and effects under a name, shared with imgconv.
  TRibbonGroup* presets = ribbon_->AddGroup(home, "Presets");
  auto* presetMenu = new QMenu(this);
  presetMenu->setObjectName("PresetMenu");
  connect(presetMenu, &QMenu::aboutToShow, this, [this, presetMenu] { FillPresetMenu(*presetMenu); });
  Action("actPresets")->setMenu(presetMenu);
  presets->AddLarge(Action("actPresets"), "N")->setPopupMode(QToolButton::InstantPopup);

  TRibbonGroup* ribbonOptions = ribbon_->AddGroup(look, "Ribbon Options");
  ribbonOptions->AddLarge(Action("actRibbonForm"), "F");
  ribbonOptions->AddLarge(Action("actApplicationButton"), "B");
  ribbonOptions->AddLarge(Action("actTouchMode"), "T");
  TRibbonGroup* qat = ribbon_->AddGroup(look, "Quick Access Toolbar");
  qat->AddLarge(Action("actVisible"), "V");
  qat->AddSmall(Action("acQATAboveRibbon"), "O");
  qat->AddSmall(Action("acQATBelowRibbon"), "E");
  TRibbonGroup* schemes = ribbon_->AddGroup(look, "Color Scheme");
  auto* gallery = new QWidget;
  gallery->setObjectName("Skins");
  auto* grid = new QGridLayout(gallery);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(1);
  auto* schemeGroup = new QActionGroup(this);
  // Six scheme actions in an exclusive group, also registered in actions_, each shown as a gallery
  // button with key tips 1 to 6.
  for (int i = 0; i < 6; ++i) {
    auto* a = new QAction(QIcon(SchemeSwatch(i, 32)), kColorSchemes[i].Caption, this);
    a->setObjectName(QString("actScheme") + kColorSchemes[i].Name);
    a->setCheckable(true);
    a->setData(QString(kColorSchemes[i].Name));
    a->setToolTip(QString("Ribbon Color Schemes: %1").arg(kColorSchemes[i].Caption));
    schemeGroup->addAction(a);
    schemeActions_.push_back(a);
    actions_.insert(a->objectName(), a);
    // The scheme name stored as data is what ApplyScheme receives.
    connect(a, &QAction::triggered, this, [this, a] { ApplyScheme(a->data().toString()); });
    auto* b = new QToolButton(gallery);
    b->setDefaultAction(a);
    b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    b->setAutoRaise(true);
    b->setIconSize(QSize(LargeGlyphSize(), LargeGlyphSize() * 3 / 4));
    b->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
    b->setProperty("schemeItem", true);
    grid->addWidget(b, 0, i);
    schemes->AddKeyTip(b, QString::number(i + 1), [a] { a->trigger(); });
  }
  schemes->AddWidget(gallery);
  TRibbonGroup* menuStyle = ribbon_->AddGroup(look, "Context Menu Style");
  menuStyle->AddLarge(Action("actRadialMenu"), "R");
  menuStyle->AddLarge(Action("actMiniToolbar"), "M");

  TRibbonGroup* helpGroup = ribbon_->AddGroup(help, "Help");
  helpGroup->AddLarge(Action("actHelpContent"), "H");
  helpGroup->AddLarge(Action("actAbout"), "B");
  TRibbonGroup* links = ribbon_->AddGroup(help, "Links");
  links->AddLarge(Action("actHomePage"), "P");
  links->AddLarge(Action("actCheckforUpdates"), "U");
  links->AddLarge(Action("actContactSupport"), "S");
  links->AddLarge(Action("actMoreFreeTools"), "T");

  // The default Quick Access commands.
  for (const char* name : {"acAddFiles", "acAddFolder", "acRemove", "acRemoveAll", "acOptions"})
    ribbon_->QuickAccess()->AddCommand(Action(name));
  ribbon_->QuickAccess()->SetPositionActions(Action("acQATAboveRibbon"), Action("acQATBelowRibbon"));
  // Every change to the bar's layout is saved immediately.
  connect(ribbon_->QuickAccess(), &TQuickAccessBar::layoutChanged, this, &TFormMain::SaveBarLayout);

  appMenu_ = new TApplicationMenu({Action("acAddFiles"), Action("acAddFolder"), Action("acOptions"), Action("actConvert")},
                                  Action("acOptions"), Action("acExit"), this);
  ribbon_->SetApplicationMenu(appMenu_);
  // The ribbon replaces the menu bar.
  setMenuWidget(ribbon_);
}

// ---------------------------------------------------------------------------------- central

void TFormMain::CreateCentral() {
  auto* central = new QWidget(this);
  central->setObjectName("Central");
  auto* v = new QVBoxLayout(central);
  v->setContentsMargins(6, 6, 6, 4);
  v->setSpacing(6);

  auto* split = new QSplitter(Qt::Horizontal, central);
  files_ = new TFileListModel(this);
  // Thumbnails are made at twice the card's thumbnail size.
  thumbnailer_ = new TThumbnailer(TSlideDelegate::ThumbnailSize() * 2, this);
  files_->SetThumbnailer(thumbnailer_);
  grid_ = new TFileGrid(split);
  grid_->setModel(files_);
  connect(grid_, &TFileGrid::rowClicked, this, [this](int) { ShowSelectedFile(); });
  // A click always reloads the preview; a change of current row reloads only when it differs from
  // previewRow_, so MoveSelected, which sets previewRow_ first, does not reload.
  connect(grid_->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& i) {
    if (i.isValid() && i.row() != previewRow_) ShowSelectedFile();
  });
  connect(grid_, &TFileGrid::rowDoubleClicked, this, [this](int) { ViewSelected(); });
  connect(grid_, &TFileGrid::contextMenuAt, this, [this](const QPoint& p) { ShowContextMenu(p); });
  // Drops on the list are left to the window's dropEvent.
  grid_->viewport()->setAcceptDrops(false);

  auto* right = new QWidget(split);
  right->setObjectName("DetailsPanel");
  auto* rv = new QVBoxLayout(right);
  rv->setContentsMargins(6, 0, 0, 0);
  auto* hint = new QLabel("Select a file in the list to see it here with its details.", right);
  hint->setObjectName("PreviewHint");
  hint->setProperty("role", "muted");
  hint->setWordWrap(true);
  hint->setAlignment(Qt::AlignCenter);
  hint->setMinimumSize(260, 195);
  rv->addWidget(hint, 1);
  preview_ = new TPreviewPane(right);
  preview_->setMinimumSize(260, 195);
  // The hint label holds the place until ShowSelectedFile swaps the two.
  preview_->hide();  // until a row is first clicked
  previewHint_ = hint;
  connect(preview_, &TPreviewPane::doubleClicked, this, [this] { ViewSelected(); });
  rv->addWidget(preview_, 1);
  // The five labels are filled in this order by PreviewLoaded.
  const char* names[5] = {"LabelFileName", "LabelFileType", "LabelDimensions", "LabelColor", "LabelColorMapCount"};
  for (int i = 0; i < 5; ++i) {
    details_[i] = new QLabel(right);
    details_[i]->setObjectName(names[i]);
    details_[i]->setTextInteractionFlags(Qt::TextSelectableByMouse);
    details_[i]->setWordWrap(true);
    rv->addWidget(details_[i]);
  }
  rv->addStretch();
  previewLoader_ = new TPreviewLoader(this);
  connect(previewLoader_, &TPreviewLoader::Loaded, this, &TFormMain::PreviewLoaded);
  split->addWidget(grid_);
  split->addWidget(right);
  // The list takes three parts of spare width for every one of the details panel.
  split->setStretchFactor(0, 3);
  split->setStretchFactor(1, 1);
  split->setSizes({720, 300});
  v->addWidget(split, 1);

  // The bottom panel: output folder, output type and the four buttons.
  auto* bottom = new QWidget(central);
  bottom->setObjectName("BottomPanel");
  auto* g = new QGridLayout(bottom);
  g->setContentsMargins(0, 0, 0, 0);
  g->setHorizontalSpacing(6);
  auto* folderLabel = new QLabel("Output Folder:", bottom);
  outputFolder_ = new QComboBox(bottom);
  outputFolder_->setObjectName("ComboBoxOutputFolder");
  outputFolder_->setEditable(true);
  outputFolder_->setInsertPolicy(QComboBox::NoInsert);
  outputFolder_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  folderLabel->setBuddy(outputFolder_);
  auto* browse = new QPushButton("Browse...", bottom);
  browse->setObjectName("ButtonBrowse");
  browse->setToolTip("Browse for output folder");
  connect(browse, &QPushButton::clicked, this, &TFormMain::BrowseOutputFolder);
  auto* typeLabel = new QLabel("Output Format:", bottom);
  outputType_ = new QComboBox(bottom);
  outputType_->setObjectName("cmbOutputTypeFilter");
  outputType_->setToolTip("Destination file type");
  // Each item carries its file mask as data; the row index is what is stored as OutputFormat.
  for (const TOutputType& t : OutputTypes) outputType_->addItem(t.Label, QString(t.Mask));
  typeLabel->setBuddy(outputType_);
  // Makes a push button that triggers an action and follows its enabled state whenever the action
  // changes.
  auto button = [bottom](QAction* a, const QString& caption, const QString& name) {
    auto* b = new QPushButton(caption, bottom);
    b->setObjectName(name);
    b->setIcon(a->icon());
    connect(b, &QPushButton::clicked, a, &QAction::trigger);
    connect(a, &QAction::changed, b, [a, b] { b->setEnabled(a->isEnabled()); });
    return b;
  };
  QPushButton* openOut = button(Action("acOpenOutputFolder"), "O&pen Output", "ButtonOpenOutput");
  QPushButton* effects = button(Action("actEffects"), "Effects...", "ButtonEffects");
  QPushButton* encoder = button(Action("actEncoderSettings"), "Encoder Settings...", "ButtonEncoderSettings");
  convertButton_ = button(Action("actConvert"), "Convert", "ButtonConvert");
  // The default button, pressed by Enter.
  convertButton_->setDefault(true);
  convertButton_->setMinimumWidth(110);
  g->addWidget(folderLabel, 0, 0);
  g->addWidget(outputFolder_, 0, 1);
  g->addWidget(browse, 0, 2);
  g->addWidget(openOut, 0, 3);
  g->addWidget(typeLabel, 1, 0);
  g->addWidget(outputType_, 1, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(effects);
  buttons->addWidget(encoder);
  buttons->addStretch();
  buttons->addWidget(convertButton_);
  g->addLayout(buttons, 1, 2, 1, 2);
  g->setColumnStretch(1, 1);
  v->addWidget(bottom);
  setCentralWidget(central);
  // Keyboard ways to the two output controls, which carry no mnemonic of their own.
  auto* toFolder = new QShortcut(QKeySequence("Ctrl+L"), this);
  connect(toFolder, &QShortcut::activated, this, [this] {
    outputFolder_->setFocus(Qt::ShortcutFocusReason);
    outputFolder_->lineEdit()->selectAll();
  });
  auto* toType = new QShortcut(QKeySequence("Ctrl+T"), this);
  connect(toType, &QShortcut::activated, this, [this] { outputType_->setFocus(Qt::ShortcutFocusReason); });

  // Also used for messages about presets.
  statusSearch_ = new QLabel(this);
  statusSearch_->setObjectName("StatusPanel0");
  statusSearch_->setFixedWidth(300);
  statusCount_ = new QLabel("0 items, 0 items currently selected", this);
  statusCount_->setObjectName("StatusPanel1");
  statusCount_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  statusBar()->addWidget(statusSearch_);
  statusBar()->addPermanentWidget(statusCount_, 1);

  search_ = new TFolderSearch(this);
  connect(search_, &TFolderSearch::Searching, this, [this](const QString& folder) {
    // Each folder's search reports here as it starts.
    statusSearch_->setText("Searching path... - Press ESC to cancel (" + folder + ")");
    statusSearch_->setToolTip(statusSearch_->text());
    UpdateCommands();
  });
  connect(search_, &TFolderSearch::Found, this, &TFormMain::FilesFound);
  connect(search_, &TFolderSearch::Complete, this, [this] {
    statusSearch_->setText("Complete.");
    statusSearch_->setToolTip(QString());
    UpdateCommands();
    // Emitted only after every queued folder was searched or cancelled.
    emit SearchComplete();
  });
}

// ------------------------------------------------------------------------------- start-up state

void TFormMain::LoadStartupState() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  const QSize screenSize = screen ? screen->geometry().size() : QSize(1280, 1024);
  // On first run the window is centred before any stored placement is applied.
  if (!settingsExisted_) {
    const TFormPlacement c = CenterOnScreen({x(), y(), width(), height(), false}, {screenSize.width(), screenSize.height()});
    move(c.Left, c.Top);
  }
  // Given the current geometry and screen size; the returned placement is applied as it comes.
  const TFormPlacement placed = LoadFormPlacement("Form", {x(), y(), width(), height(), false},
                                                  {screenSize.width(), screenSize.height()}, 0, settingsPath_);
  move(placed.Left, placed.Top);
  resize(placed.Width, placed.Height);
  // Maximising on top of the placed geometry keeps that geometry as the one restored to.
  if (placed.Maximized) setWindowState(windowState() | Qt::WindowMaximized);

  // 4. Output controls.
  outputFolder_->addItem(kSameAsSource);
  outputFolder_->addItem(QString::fromStdString(settings_.OutputFolder));
  if (settings_.OutputSameAsInput) outputFolder_->setCurrentIndex(0);
  else outputFolder_->setEditText(QString::fromStdString(settings_.OutputFolder));
  // Connected only after the initial values are set, so loading them writes nothing back.
  connect(outputFolder_, &QComboBox::editTextChanged, this, &TFormMain::OnOutputFolderText);
  outputType_->setCurrentIndex(OutputTypeRow(settings_.OutputFormat));
  connect(outputType_, qOverload<int>(&QComboBox::currentIndexChanged), this, &TFormMain::OnOutputType);
  // Called directly because the signal was connected after the index was set, so encoder enabling
  // matches the stored type.
  OnOutputType(outputType_->currentIndex());

  // 5-6. Ribbon from the settings and the buttons from the ribbon.
  ApplyRibbonState();
  LoadBarLayout();
}

void TFormMain::ApplyRibbonState() {
  // An unknown stored scheme name falls back to White.
  const QString scheme = ColorSchemeIndex(QString::fromStdString(settings_.ASkinName)) >= 0
                             ? QString::fromLatin1(kColorSchemes[ColorSchemeIndex(QString::fromStdString(settings_.ASkinName))].Name)
                             : QString("White");
  // Checks the matching scheme action and unchecks the rest.
  for (QAction* a : schemeActions_) a->setChecked(a->data().toString() == scheme);
  ribbon_->SetApplicationButtonVisible(settings_.ApplicationButton);
  ribbon_->SetQuickAccessVisible(settings_.Visible);
  Action("actRibbonForm")->setChecked(settings_.RibbonForm);
  Action("actApplicationButton")->setChecked(ribbon_->ApplicationButtonVisible());
  Action("actTouchMode")->setChecked(settings_.TouchMode);
  Action("actVisible")->setChecked(ribbon_->QuickAccessVisible());
  Action("actRadialMenu")->setChecked(settings_.RadialMenu);
  Action("actMiniToolbar")->setChecked(!settings_.RadialMenu);
  SetRibbonForm(settings_.RibbonForm);
  // Touch mode's command runs once when its button starts down.
  if (settings_.TouchMode) SetTouchMode(true);
  else RestyleAll();
}

// ------------------------------------------------------------------------------ output controls

void TFormMain::OnOutputFolderText(const QString& text) {
  // Only the exact entry text means same as source; any other text, even an empty one, becomes the
  // output folder.
  if (text == kSameAsSource) {
    settings_.OutputSameAsInput = true;
  } else {
    settings_.OutputSameAsInput = false;
    settings_.OutputFolder = text.toStdString();
  }
}

void TFormMain::OnOutputType(int index) {
  if (index < 0) return;
  // PCX and TGA have no encoder setting.
  Action("actEncoderSettings")->setEnabled(index != 5 && index != 6);
  // Stored as the row, which OutputTypeRow reads back.
  settings_.OutputFormat = index;
}

void TFormMain::BrowseOutputFolder() {
  std::string folder = settings_.OutputFolder;
  // Starts at the stored folder; a cancelled dialog changes nothing.
  if (!BrowseForFolder(this, folder, "Please select a folder", kBrowseFileSystemFolders)) return;
  const QString text = QString::fromStdString(AddTrailingBackslash(folder));
  // Setting the text also fires OnOutputFolderText, which stores the same values as the two lines
  // below.
  outputFolder_->setEditText(text);
  settings_.OutputFolder = text.toStdString();
  settings_.OutputSameAsInput = false;
}

// ---------------------------------------------------------------------------------- the list

int TFormMain::SelectedRow() const { return grid_->SelectedRow(); }

void TFormMain::SelectRow(int row) { grid_->SelectRow(row); }

QString TFormMain::PreviewSourceFile() const {
  if (files_->Count() == 0) return {};
  const int row = grid_->SelectedRow();
  // Falls back to the first row when none is selected, and gives an empty path for an empty list.
  return files_->At(row >= 0 ? row : 0).Path();
}

void TFormMain::AddFileToList(const QString& path) {
  // The extension is checked first and Describe then rejects anything that is not an existing
  // file; a duplicate is dropped by Append without a message.
  if (!IsReadableExt(path)) return;
  TListedFile f;
  if (!TFileListModel::Describe(path, f)) return;
  files_->Append(f);
}

void TFormMain::AddFolderToList(const QString& folder) {
  // Returns at once; the files arrive later through FilesFound.
  search_->Start(folder);
  UpdateCommands();
}

void TFormMain::AddPaths(const QStringList& paths) {
  for (const QString& p : paths) {
    const QFileInfo info(p);
    // Folders are searched in the background, files added at once; both use absolute paths.
    if (info.isDir()) AddFolderToList(info.absoluteFilePath());
    else AddFileToList(info.absoluteFilePath());
  }
  UpdateCommands();
}

void TFormMain::FilesFound(const QVector<TListedFile>& found) {
  // Batches from the search go in as one insertion each, duplicates dropped.
  files_->AppendMany(found);
  UpdateCommands();
}

// Busy means only that a folder search is running or waiting.
bool TFormMain::Busy() const { return search_->Busy(); }

QString TFormMain::SearchStatusText() const { return statusSearch_->text(); }

QString TFormMain::CountStatusText() const { return statusCount_->text(); }

void TFormMain::AddFilesDialog() {
  const QStringList chosen = QFileDialog::getOpenFileNames(this, "Open", QString::fromStdString(settings_.LastOpenDir),
                                                           ImageOpenFilter(), nullptr, QFileDialog::HideNameFilterDetails);
  if (chosen.isEmpty()) return;
  TBusyCursor busy;
  // Paths are passed with native separators; the folder of the first chosen file is remembered for
  // the next dialog.
  for (const QString& f : chosen) AddFileToList(QDir::toNativeSeparators(f));
  settings_.LastOpenDir = ExtractFilePath(QDir::toNativeSeparators(chosen.first()).toStdString());
  UpdateCommands();
}

void TFormMain::AddFolderDialog() {
  std::string folder = settings_.AddFolderPath;
  if (!BrowseForFolder(this, folder, "Select the folder you want to add to the Convert List: ",
                       kBrowseFileSystemFolders))
    return;
  AddFolderToList(QString::fromStdString(folder));
  settings_.AddFolderPath = folder;
}

void TFormMain::RecomputePasteFlag() {
  const QStringList items = FileListOf(QGuiApplication::clipboard()->mimeData(), 260);
  bool any = false;
  for (const QString& p : items) {
    const QFileInfo info(p);
    // Paste is enabled as soon as one folder or readable file is found; the scan stops there.
    if (info.isDir() || IsReadableExt(p)) {
      any = true;
      break;
    }
  }
  nothingToPaste_ = !any;
  UpdateCommands();
}

void TFormMain::Paste() {
  const QStringList items = FileListOf(QGuiApplication::clipboard()->mimeData(), 260);
  for (const QString& p : items) {
    // Pasted folders are searched in the background, other items added as files.
    if (QFileInfo(p).isDir()) AddFolderToList(p);
    else AddFileToList(p);
  }
  UpdateCommands();
}

void TFormMain::dragEnterEvent(QDragEnterEvent* e) {
  // The drag is accepted only when it carries at least one file or folder.
  if (!FileListOf(e->mimeData()).isEmpty()) e->acceptProposedAction();
}

void TFormMain::dropEvent(QDropEvent* e) {
  DropItems(FileListOf(e->mimeData(), 255));
  e->acceptProposedAction();
}

void TFormMain::DropItems(const QStringList& items) {
  TBusyCursor busy;
  QStringList collected;
  // Folder searches start at once; readable files are gathered and added together after the loop.
  for (const QString& p : items) {
    if (QFileInfo(p).isDir()) AddFolderToList(p);
    else if (IsReadableExt(p)) collected << p;
  }
  for (const QString& p : collected) AddFileToList(p);
  UpdateCommands();
}

void TFormMain::Remove() {
  const int row = grid_->SelectedRow();
  if (row < 0) return;
  // With PromptRemove set, a No answer keeps the row.
  if (settings_.PromptRemove && !AskYesNo(this, "Are you sure?")) return;
  files_->RemoveAt(row);
  if (files_->Count() == 0) {
    ClearDetails();
  } else {
    // Selects the row that moved into the removed one's place, or the new last: removing row 4 of
    // 5 selects row 3.
    grid_->SelectRow(std::min(row, files_->Count() - 1));
    ShowSelectedFile();
  }
  UpdateCommands();
}

void TFormMain::RemoveAll() {
  if (files_->Count() == 0) return;
  if (settings_.PromptRemove && !AskYesNo(this, "Are you sure?")) return;
  files_->Clear();
  ClearDetails();
  UpdateCommands();
}

void TFormMain::ClearDetails() {
  preview_->ClearImage();
  // Reset so the next row selected loads even when it has the same index.
  previewRow_ = -1;
  for (QLabel* l : details_) l->clear();
}

void TFormMain::MoveSelected(int delta) {
  const int row = grid_->SelectedRow();
  const int to = row + delta;
  if (row < 0 || to < 0 || to >= files_->Count()) return;
  files_->Swap(row, to);
  // Set before selecting so the currentChanged handler does not reload a preview that already
  // shows this file.
  previewRow_ = to;
  grid_->SelectRow(to);
  grid_->viewport()->update();
  UpdateCommands();
}

void TFormMain::OpenSourceFolder() {
  const int row = grid_->SelectedRow();
  if (row < 0) return;
  TBusyCursor busy;
  const TListedFile& f = files_->At(row);
  ShowInFileManager(QString::fromStdString(AddTrailingBackslash(f.Folder.toStdString())) + f.Name);
}

void TFormMain::OpenOutputFolder() {
  const int row = grid_->SelectedRow();
  if (row < 0) return;
  // Same as source uses the selected file's folder; otherwise the stored output folder.
  const std::string folder = settings_.OutputSameAsInput ? AddTrailingBackslash(files_->At(row).Folder.toStdString())
                                                         : settings_.OutputFolder;
  TBusyCursor busy;
  OpenDocument(folder);
}

void TFormMain::ViewSelected() {
  const int row = grid_->SelectedRow();
  if (row < 0) return;
  const QString path = files_->At(row).Path();
  // A file that has gone from disk is ignored silently.
  if (!QFileInfo::exists(path)) return;
  if (startup_.ShowView) startup_.ShowView(this, path);
}

void TFormMain::ShowSelectedFile() {
  const int row = grid_->SelectedRow();
  if (row < 0) return;
  previewHint_->hide();
  preview_->show();
  // Records the row shown, which the currentChanged handler compares against.
  previewRow_ = row;
  previewLoader_->Request(files_->At(row).Path(), preview_->size(), true);
}

void TFormMain::PreviewLoaded(const TPreviewResult& r) {
  // The image is always shown; the details only for requests that asked for them, not for the
  // conversion's reading-file previews.
  preview_->SetImage(r.Image, r.Path);
  if (!r.WithDetails) return;
  // A late answer for a row no longer selected still shows; the next click replaces it.
  details_[0]->setText(r.FileName);
  details_[1]->setText(r.FileType);
  details_[2]->setText(r.Dimensions);
  details_[3]->setText(r.Color);
  details_[4]->setText(r.ColorMapCount);
}

// --------------------------------------------------------------------------- command enabling

void TFormMain::UpdateCommands() {
  // Runs on every timer tick and after each list edit, so all enabling follows from the current
  // state.
  const bool busy = Busy();
  const int count = files_->Count();
  const int row = grid_->SelectedRow();
  const bool selected = row >= 0;
  Action("acAddFiles")->setEnabled(!busy);
  Action("acAddFolder")->setEnabled(!busy);
  Action("acOptions")->setEnabled(!busy);
  Action("actPaste")->setEnabled(!busy && !nothingToPaste_);
  for (const char* n : {"acRemove", "acOpenSelectFileFolder", "acOpenOutputFolder"}) Action(n)->setEnabled(selected && !busy);
  Action("acRemoveAll")->setEnabled(count > 0 && !busy);
  // Converting needs at least one row, no running search and no conversion in progress.
  Action("actConvert")->setEnabled(count > 0 && !busy && !converting_);
  // Each call scans every row for the failed and converted marks.
  const bool anyFailed = !files_->RowsMarked(TRunMark::Failed).isEmpty();
  Action("acSelectFailed")->setEnabled(anyFailed && !busy);
  Action("acRetryFailed")->setEnabled(anyFailed && !busy && !converting_);
  Action("acRemoveConverted")->setEnabled(!files_->RowsMarked(TRunMark::Converted).isEmpty() && !busy && !converting_);
  Action("acMoveUp")->setEnabled(selected && row > 0 && !busy);
  // Down needs a row below; with nothing selected both moves are off.
  Action("acMoveDown")->setEnabled(selected && row < count - 1 && !busy);
  // Keeps the two position actions in step with the bar, which can also move by other means.
  Action("acQATAboveRibbon")->setChecked(ribbon_->QuickAccessPosition() == 0);
  Action("acQATBelowRibbon")->setChecked(ribbon_->QuickAccessPosition() == 1);
  statusCount_->setText(QString("%1 items, %2 items currently selected").arg(count).arg(grid_->SelectedCount()));
}

// ------------------------------------------------------------------------------ context menu

QWidget* TFormMain::ShowContextMenu(const QPoint& globalPos) {
  const QVector<QAction*> commands = {Action("acAddFiles"),   Action("actPaste"),
                                      Action("acRemove"),     Action("acRemoveAll"),
                                      Action("acOpenSelectFileFolder"), Action("acOpenOutputFolder"),
                                      Action("acOptions")};
  // Brings the enabled states up to date before the menu shows them.
  UpdateCommands();
  // The previous menu is scheduled for deletion before a new one replaces it.
  if (contextMenu_) contextMenu_->deleteLater();
  if (Action("actRadialMenu")->isChecked()) {
    auto* radial = new TRadialMenu(commands, this);
    radial->setAttribute(Qt::WA_DeleteOnClose);
    radial->PopupAt(globalPos);
    contextMenu_ = radial;
  } else {
    // The mini toolbar shows four quick commands above the full list.
    auto* mini = new TMiniToolbarMenu({Action("acAddFiles"), Action("actPaste"), Action("acRemove"), Action("acOptions")},
                                      commands, this);
    mini->setAttribute(Qt::WA_DeleteOnClose);
    mini->popup(globalPos);
    contextMenu_ = mini;
  }
  return contextMenu_;
}

// ---------------------------------------------------------------------------------- closing

QString TFormMain::SaveOnClose() {
  // Values are read from the live ribbon and actions rather than from settings_, which only the
  // load set.
  settings_.ASkinName = CurrentSchemeName().toStdString();
  settings_.RibbonForm = ribbon_->DrawsCaption();
  settings_.ApplicationButton = ribbon_->ApplicationButtonVisible();
  settings_.TouchMode = TouchModeOn();
  settings_.Visible = ribbon_->QuickAccessVisible();
  settings_.RadialMenu = Action("actRadialMenu")->isChecked();
  SaveBarLayout();
  QString error;
  // A failure in either save becomes the returned text; success returns an empty string.
  try {
    SaveSettings(settings_, settingsPath_);
    // A maximised window keeps the size it returns to when restored.
    const bool maximized = isMaximized();
    // A maximised window stores its restored geometry; otherwise the frame's top-left with the
    // client size.
    const QRect normal = maximized ? normalGeometry() : QRect(frameGeometry().topLeft(), size());
    SaveFormPlacement("Form", {normal.x(), normal.y(), normal.width(), normal.height(), maximized}, settingsPath_);
  } catch (const std::exception& e) {
    error = QString::fromStdString(e.what());
  }
  return error;
}

void TFormMain::closeEvent(QCloseEvent* e) {
  // A running conversion is cancelled and waited for before the settings are saved.
  if (converting_) {
    CancelConversion();
    WaitForConversion();
  }
  search_->Cancel();
  const QString error = SaveOnClose();
  // A save error is shown, but the window still closes.
  if (!error.isEmpty()) ShowError(this, error);
  status_->hide();
  e->accept();
}

// ------------------------------------------------------------------------------------ presets

void TFormMain::FillPresetMenu(QMenu& menu) {
  // Rebuilt each time the menu opens, so newly saved presets appear.
  menu.clear();
  const std::string folder = PresetFolder(startup_.Product.Name);
  const std::vector<std::string> names = ListPresets(folder);
  if (names.empty()) menu.addAction("(no presets yet)")->setEnabled(false);
  for (const std::string& name : names)
    menu.addAction(QString::fromStdString(name), this, [this, name] { ApplyPreset(name); });
  // Presets converted together: each gives one output of every file, from one read.
  if (!names.empty()) {
    QMenu* together = menu.addMenu("Convert &Together");
    together->setObjectName("PresetTogetherMenu");
    together->setToolTip("Each checked preset writes one output of every file");
    const std::vector<std::string> chosen = PresetsRunTogether();
    for (const std::string& name : names) {
      QAction* a = together->addAction(QString::fromStdString(name));
      a->setCheckable(true);
      // Checked for each preset currently stored as converting together.
      a->setChecked(std::find(chosen.begin(), chosen.end(), name) != chosen.end());
      connect(a, &QAction::toggled, this, [this, name](bool on) { SetPresetRunsTogether(name, on); });
    }
    together->addSeparator();
    // Empties the together list so the current settings convert alone.
    QAction* none = together->addAction("None (the Current Settings)", this, [this] {
      settings_.PresetsRunTogether.clear();
      statusSearch_->setText("The current settings convert.");
    });
    // Disabled when no preset is chosen.
    none->setEnabled(!chosen.empty());
  }
  menu.addSeparator();
  menu.addAction("Save Current Settings as Preset...", this, [this] {
    bool ok = false;
    const QString name = QInputDialog::getText(this, AppTitle(), "Preset name:", QLineEdit::Normal, QString(), &ok);
    // A cancelled dialog or a blank name saves nothing; the name is trimmed.
    if (!ok || name.trimmed().isEmpty()) return;
    try {
      SavePreset(PresetFolder(startup_.Product.Name), name.trimmed().toStdString(), settings_, effects_);
    } catch (const std::exception& e) {
      ShowError(this, QString::fromStdString(e.what()));
    }
  });
  menu.addAction("Open Presets Folder", this, [this] {
    const std::string folder = PresetFolder(startup_.Product.Name);
    // The folder is created if missing so it can be opened.
    QDir().mkpath(QString::fromStdString(folder));
    OpenDocument(folder);
  });
}

std::vector<std::string> TFormMain::PresetsRunTogether() const {
  // Only presets that are there, in the order of the menu.
  std::vector<std::string> chosen;
  // Stored as names joined by '/': with "b/x/a" stored and presets a, b, c on disk, the result is
  // a then b.
  const QStringList stored = QString::fromStdString(settings_.PresetsRunTogether).split('/', Qt::SkipEmptyParts);
  for (const std::string& name : ListPresets(PresetFolder(startup_.Product.Name)))
    if (stored.contains(QString::fromStdString(name))) chosen.push_back(name);
  return chosen;
}

void TFormMain::SetPresetRunsTogether(const std::string& name, bool on) {
  std::vector<std::string> chosen = PresetsRunTogether();
  // Removing first prevents a duplicate when the name is turned on again.
  chosen.erase(std::remove(chosen.begin(), chosen.end(), name), chosen.end());
  if (on) chosen.push_back(name);
  std::string joined;
  // Joins with '/': a and c give "a/c".
  for (const std::string& n : chosen) joined += (joined.empty() ? "" : "/") + n;
  settings_.PresetsRunTogether = joined;
  // Read back so the message lists the presets in menu order.
  const std::vector<std::string> ordered = PresetsRunTogether();
  QStringList shown;
  for (const std::string& n : ordered) shown << QString::fromStdString(n);
  statusSearch_->setText(shown.isEmpty() ? QString("The current settings convert.")
                                         : "Converting with the presets " + shown.join(", ") + ".");
}

std::vector<TFileRow> TFormMain::NamePreviewRows() const {
  constexpr int kShown = 20;
  const std::vector<TFileRow> listed = files_->Rows();
  // Up to 20 rows starting at the selected row, or at 0: with row 5 selected in a 12-row list,
  // rows 5 to 11.
  const int first = std::max(grid_->SelectedRow(), 0);
  std::vector<TFileRow> rows;
  for (int i = first; i < int(listed.size()) && i < first + kShown; ++i) {
    rows.push_back(listed[size_t(i)]);
    // ListIndex keeps each row's position in the full list.
    rows.back().ListIndex = i;
  }
  return rows;
}

bool TFormMain::ApplyPreset(const std::string& name) {
  try {
    // False both when the preset cannot be loaded and when loading throws; a thrown error is shown
    // first.
    if (!LoadPreset(PresetFolder(startup_.Product.Name), name, settings_, effects_)) return false;
  } catch (const std::exception& e) {
    ShowError(this, QString::fromStdString(e.what()));
    return false;
  }
  // The type combo is synced to the loaded format, which also runs OnOutputType and updates
  // encoder enabling.
  outputType_->setCurrentIndex(OutputTypeRow(settings_.OutputFormat));
  statusSearch_->setText("Preset \"" + QString::fromStdString(name) + "\" applied.");
  return true;
}
