/*
 * Builds the Output Names dialog: editors for the name pattern, find and replace, letter case and
 * sub-folder, a combo for the outputs' modified date, and a two-column list of source and output
 * names. Every edit restarts a single-shot timer, and its timeout runs RefreshNames. RefreshNames
 * checks the pattern, plans names for the given rows with a copy of the settings that carries the
 * edited options, and then fills the list or shows the fault. Edited gathers the controls into a
 * TOutputOptions; accept checks the pattern again and stores that value only when it parses.
 */
#include "ui/dialogs/outputnamesdialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <stdexcept>

#include "engine/namepattern.h"
#include "engine/outputnamer.h"
#include "engine/paths.h"
#include "engine/settings.h"
#include "ui/common/dialogs.h"
#include "ui/theme/colorscheme.h"

namespace {

// One entry of the Insert menu: the caption shown and the token text put into the pattern.
struct TTokenItem {
  const char* Caption;
  const char* Token;
};
const TTokenItem kTokens[] = {
    {"Source name", "{name}"},
    {"Source extension", "{ext}"},
    {"Counter", "{n:001}"},
    {"Folder name", "{folder}"},
    {"Width", "{w}"},
    {"Height", "{h}"},
    {"Date taken", "{date:%Y-%m-%d}"},
    {"Today", "{today:%Y-%m-%d}"},
};

// The part of path after base, when path starts with it.
QString Below(const std::string& path, const std::string& base) {
  // The prefix test runs after the separator is added, so a base of C:\out turns C:\out\a.jpg into
  // a.jpg but leaves C:\outer\a.jpg whole; rfind at position 0 matches only at the start, and when
  // the base with its backslash is empty the path is returned unchanged.
  const std::string b = AddTrailingBackslash(base);
  return QString::fromStdString(!b.empty() && path.rfind(b, 0) == 0 ? path.substr(b.size()) : path);
}

}  // namespace

TFormOutputNames::TFormOutputNames(TAppSettings& settings, const TEffectSettings& effects, std::vector<TFileRow> rows,
                                   QWidget* parent)
    : TCenteredDialog(parent), settings_(settings), effects_(effects), rows_(std::move(rows)) {
  setWindowTitle(tr("Output Names"));
  setObjectName("FormOutputNames");
  UseHintFontFace(this);
  const TOutputOptions& o = settings.OutputOptions;

  // ---- names
  auto* namesBox = new QGroupBox(tr("&Names"), this);
  auto* form = new QFormLayout(namesBox);
  pattern_ = new QLineEdit(QString::fromStdString(o.NamePattern), namesBox);
  pattern_->setObjectName("EditNamePattern");
  pattern_->setPlaceholderText(tr("The source's name"));
  pattern_->setMinimumWidth(int(320 * TouchScale()));
  auto* insert = new QToolButton(namesBox);
  insert->setObjectName("ButtonInsertToken");
  insert->setText(tr("Insert"));
  insert->setToolTip(tr("Insert a token at the cursor"));
  insert->setPopupMode(QToolButton::InstantPopup);
  auto* tokens = new QMenu(insert);
  for (const TTokenItem& t : kTokens) {
    // Each action keeps its own copy of the token, inserts it at the cursor of the pattern field,
    // and gives the field focus back so typing can go on there.
    tokens->addAction(tr(t.Caption) + "\t" + t.Token, this, [this, token = QString(t.Token)] {
      pattern_->insert(token);
      pattern_->setFocus();
    });
  }
  insert->setMenu(tokens);
  auto* patternRow = new QHBoxLayout;
  patternRow->addWidget(pattern_, 1);
  patternRow->addWidget(insert);
  // A row of a layout gets no buddy of its own: the label is made here, so its key works.
  auto* patternLabel = new QLabel(tr("&Pattern:"), namesBox);
  patternLabel->setBuddy(pattern_);
  form->addRow(patternLabel, patternRow);
  auto* hint = new QLabel(tr("Tokens: {name} {n:001} {folder} {w}x{h} {date:%Y-%m-%d} {today}; a \"/\" starts a "
                             "sub-folder. Names that are taken get (1), (2) ..."),
                          namesBox);
  hint->setObjectName("LabelPatternHint");
  hint->setWordWrap(true);
  // The muted colour of the current scheme is read once, at construction.
  hint->setStyleSheet(QString("color: %1").arg(CurrentSchemeColors().MutedText.name()));
  form->addRow(QString(), hint);
  fault_ = new QLabel(namesBox);
  fault_->setObjectName("LabelPatternFault");
  fault_->setWordWrap(true);
  // The red is chosen by whether the scheme is dark; the label stays hidden until RefreshNames
  // finds a fault.
  fault_->setStyleSheet(QString("color: %1").arg(CurrentSchemeColors().Dark ? "#ff8a80" : "#c62828"));
  fault_->hide();
  form->addRow(QString(), fault_);
  find_ = new QLineEdit(QString::fromStdString(o.NameFind), namesBox);
  find_->setObjectName("EditNameFind");
  replace_ = new QLineEdit(QString::fromStdString(o.NameReplace), namesBox);
  replace_->setObjectName("EditNameReplace");
  auto* findRow = new QHBoxLayout;
  findRow->addWidget(find_, 1);
  findRow->addWidget(new QLabel(tr("&Replace with:"), namesBox));
  findRow->addWidget(replace_, 1);
  // Item 1 is the "Replace with" label added just above, right after find_; the cast relies on
  // that order, and it lets the label's key move focus to replace_.
  static_cast<QLabel*>(findRow->itemAt(1)->widget())->setBuddy(replace_);
  auto* findLabel = new QLabel(tr("&Find:"), namesBox);
  findLabel->setBuddy(find_);
  form->addRow(findLabel, findRow);
  case_ = new QComboBox(namesBox);
  case_->setObjectName("ComboBoxNameCase");
  case_->addItems({tr("As written"), tr("lowercase"), tr("UPPERCASE")});
  // The combo index is the TNameCase value as an int, and Edited converts it back the same way, so
  // the items must stay in this order.
  case_->setCurrentIndex(int(o.NameCase));
  form->addRow(tr("Letter &case:"), case_);
  subfolder_ = new QLineEdit(QString::fromStdString(o.Subfolder), namesBox);
  subfolder_->setObjectName("EditSubfolder");
  subfolder_->setPlaceholderText(tr("None"));
  form->addRow(tr("&Sub-folder:"), subfolder_);

  // ---- dates
  auto* datesBox = new QGroupBox(tr("&Dates"), this);
  auto* datesForm = new QFormLayout(datesBox);
  fileDate_ = new QComboBox(datesBox);
  fileDate_->setObjectName("ComboBoxFileDate");
  fileDate_->addItems({tr("The time of writing"), tr("The source file's modified date"),
                       tr("The date the photo was taken (else the modified date)")});
  // Same rule as the case combo: the item order follows the TFileDate values.
  fileDate_->setCurrentIndex(int(o.FileDate));
  datesForm->addRow(tr("Modified &date of the outputs:"), fileDate_);

  // ---- the names the rows get
  auto* previewBox = new QGroupBox(tr("Names of the selected file and those after it"), this);
  auto* previewLayout = new QVBoxLayout(previewBox);
  names_ = new QTreeWidget(previewBox);
  names_->setObjectName("ListOutputNames");
  names_->setColumnCount(2);
  names_->setHeaderLabels({tr("Source"), tr("Output")});
  names_->setRootIsDecorated(false);
  names_->setUniformRowHeights(true);
  names_->header()->setSectionResizeMode(QHeaderView::Stretch);
  names_->setMinimumHeight(int(150 * TouchScale()));
  previewLayout->addWidget(names_);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(namesBox);
  layout->addWidget(datesBox);
  layout->addWidget(previewBox, 1);
  layout->addWidget(OkCancelButtons(this));
  resize(int(640 * TouchScale()), int(560 * TouchScale()));

  // Names that read file headers take a moment: worked out after a short pause in typing.
  pause_ = new QTimer(this);
  pause_->setSingleShot(true);
  // A 200 ms single shot that each change restarts, so typing "abc" quickly gives one refresh, 200
  // ms after the c.
  pause_->setInterval(200);
  connect(pause_, &QTimer::timeout, this, &TFormOutputNames::RefreshNames);
  for (QLineEdit* e : {pattern_, find_, replace_, subfolder_})
    connect(e, &QLineEdit::textChanged, pause_, qOverload<>(&QTimer::start));
  connect(case_, &QComboBox::currentIndexChanged, pause_, qOverload<>(&QTimer::start));
  // The first fill runs at once, so the list opens showing the stored options.
  RefreshNames();
}

TOutputOptions TFormOutputNames::Edited() const {
  // Starts from the stored options, so any field the dialog does not edit keeps its value.
  TOutputOptions o = settings_.OutputOptions;
  o.NamePattern = pattern_->text().toStdString();
  o.NameFind = find_->text().toStdString();
  o.NameReplace = replace_->text().toStdString();
  // currentIndex is -1 when no item is current; max turns that into 0, the first item.
  o.NameCase = TNameCase(std::max(case_->currentIndex(), 0));
  o.Subfolder = subfolder_->text().toStdString();
  o.FileDate = TFileDate(std::max(fileDate_->currentIndex(), 0));
  return o;
}

void TFormOutputNames::RefreshNames() {
  // Stopped so that a refresh asked for directly does not run a second time when a pending timeout
  // fires.
  pause_->stop();
  names_->clear();
  // A copy, so the preview uses the edited options without touching the stored settings before OK.
  TAppSettings s = settings_;
  s.OutputOptions = Edited();
  try {
    // Building a TNamePattern is the check: a bad pattern throws invalid_argument, its text
    // becomes the fault, and the list stays empty.
    TNamePattern check(s.OutputOptions.NamePattern);
  } catch (const std::invalid_argument& e) {
    fault_->setText(QString::fromStdString(e.what()));
    fault_->show();
    return;
  }
  fault_->hide();
  TConversionStages stages;
  const TEffectSettings* fx = &effects_;
  // {w} and {h} come from the effects' output size for each source's width and height; fx points
  // at effects_, which lives as long as the dialog.
  stages.OutputSize = [fx](int32_t w, int32_t h) { return EffectOutputSize(*fx, w, h); };
  const std::vector<TPlannedOutput> plan =
      PlanOutputNames(rows_, {TOutputVariant{"", s, stages}}, TExistingOutputs::Taken);
  // plan[i] is read for every row, so the plan is taken to hold one entry per row, in row order.
  for (size_t i = 0; i < rows_.size(); ++i) {
    const std::string base = s.OutputSameAsInput ? rows_[i].Path : s.OutputFolder;
    // An empty planned path shows the plan's error text; otherwise the path is shown below the
    // row's own Path or below the output folder, and the tooltip keeps the full path.
    const QString output = plan[i].Path.empty() ? QString::fromStdString(plan[i].Error) : Below(plan[i].Path, base);
    auto* item = new QTreeWidgetItem(names_, {QString::fromStdString(rows_[i].FileName), output});
    item->setToolTip(1, QString::fromStdString(plan[i].Path));
  }
}

void TFormOutputNames::accept() {
  try {
    // The same parse as in RefreshNames; on failure the dialog stays open and the refresh shows
    // the message under the pattern.
    TNamePattern check(pattern_->text().toStdString());
  } catch (const std::invalid_argument& e) {
    RefreshNames();
    pattern_->setFocus();
    return;  // the fault shows under the pattern
  }
  // Stored only after the pattern parses, together with every other field the dialog edits.
  settings_.OutputOptions = Edited();
  QDialog::accept();
}
