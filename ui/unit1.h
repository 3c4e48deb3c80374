#pragma once
// The main window: its controls (named as in the window design), the start-up
// and shutdown sequences, the three timers and the commands of the window.
// The handlers call the application core (app/app_core.h) and show what it
// returns.

#include <QSocketNotifier>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <string>

#include "app/app_core.h"
#include "app/live_receiver.h"
#include "app/window_placement.h"
#include "ui/gui_platform.h"
#include "ui/spectrum_window.h"

namespace quillon {

class TForm2;

inline constexpr const char* ApplicationTitle = "QUILLON DECODER";

// The main window a settings file describes when it has no usable size.
inline constexpr WindowBounds MainWindowDefaultBounds{100, 100, 416, 416};

class TForm1 : public QWidget {
  Q_OBJECT
 public:
  // The globals must outlive the window.
  explicit TForm1(AppGlobals& globals);
  ~TForm1() override;

  AppGlobals& G;
  // The receiver the window drives: started when it shows, ticked by Timer1,
  // its devices followed by Timer3, stopped when it closes.
  LiveReceiver Live;
  TForm2* Form2 = nullptr;  // the settings dialog registers itself here

  // Controls, by area of the window.
  TLabel* Label16;   // "入力"
  TLabel* Label15;   // input device name
  TButton* Button1;  // "設定"
  TLabel* Label6;    // "自動周波数制御"
  TLabel* Label14;   // AFC indicator
  TLabel* Label19;   // status square
  TLabel* Label11;   // frequency correction
  TLabel* Label20;   // tracking caption
  TLabel* Label9;    // "微調整"
  TLabel* Label23;   // ◀
  TLabel* Label28;   // ▶
  TLabel* Label4;    // "信号"
  TCGauge* CGauge2;  // signal level
  TLabel* Label17;   // signal figure
  TLabel* Label5;    // "品質"
  TCGauge* CGauge1;  // link quality
  TLabel* Label18;   // quality figure
  TLabel* Label26;
  TLabel* Label27;
  TLabel* Label31;
  TLabel* Label21;
  TLabel* Label22;
  TLabel* Label29;
  TLabel* Label33;
  TLabel* Label32;
  TLabel* Label13;
  TLabel* Label12;
  TLabel* Label10;  // "出力"
  TLabel* Label2;   // output device name
  TTrackBar* TrackBar1;
  TLabel* Label3;     // "音声"
  TCGauge* CGauge19;  // voice level
  TLabel* Label7;     // voice level in dB
  TLabel* Label8;     // "VOL %3d"
  TLabel* Label43;
  TLabel* Label44;
  TLabel* Label30;
  TLabel* Label46;
  TButton* Button2;  // "ログクリア"
  TImage* Image1;    // constellation view, 100 × 100 pixels
  TLabel* Label34;   // "コンスタ表示OFF"
  TLabel* Label39;
  TCheckBox* CheckBox3;
  TCheckBox* CheckBox2;
  TCheckBox* CheckBox1;
  TRichEdit* RichEdit1;
  TLabel* Label1;      // running time, hidden
  TLabel* RecordMark;  // a red "REC" box while the input is recorded
  TLabel* RecordFile;  // beside it: the recording's file name (its folder in the hint)

  QMenu* PopupMenu1;  // the window's context menu
  TMenuItem* N2;      // "設定"
  TMenuItem* N3;      // "バージョン情報"
  TMenuItem* N1;      // "終了"
  TMenuItem* N6;      // "入力を録音", checked while recording
  TMenuItem* N7;      // "スペクトル", checked while the spectrum window is open
  QMenu* PopupMenu2;  // on Image1 and Label34
  TMenuItem* N4;      // "コンスタレーション表示"
  TMenuItem* N5;      // "同期信号強調表示"

  TTimer* Timer1;  // 10 ms, processing tick; sleeps while the sound layer will wake it
  TTimer* Timer2;  // 80 ms, constellation view
  TTimer* Timer3;  // 1000 ms, running-time counter

  // The window "スペクトル": a top-level window of its own, shown while the
  // core says the spectrum is open.
  std::unique_ptr<SpectrumWindow> SpectrumForm;

  // One voice level per burst of the latest window. Nothing writes it.
  std::array<double, 3> VoiceLevel{};

  // Handlers.
  void FormShow();                      // the start-up sequence, once
  void FormCloseQuery(bool& canClose);  // the shutdown sequence

  // A termination signal (SIGTERM, SIGINT, SIGHUP): the close path of the close
  // box, except that nothing waits for the user: a save that fails is reported
  // on standard error, and the program ends. After a fatal error nothing is
  // saved, as with any other close.
  void CloseOnSignal();

  // A second start on the same settings file: the window comes to the front
  // (restored when minimised).
  void BringToFront();
  void Timer1Timer();
  void Timer2Timer();
  void Timer3Timer();
  void Label14Click();
  void Label11Click();
  void Label23Click();
  void Label28Click();
  void TrackBar1Change();
  void Label8Click();
  void FormMouseDown(Qt::MouseButton button);
  void OnMouseLeave();
  void CheckBox2Click();
  void Button1Click();
  void N1Click();
  void N2Click();
  void N3Click();
  void N4Click();
  void N5Click();
  void N6Click();  // starts or stops recording the input
  void N7Click();  // opens or closes the spectrum window

  // The AFC indicator's look for a mode: 2 "AFC ON" on lime, 1 "AFC->L" on
  // orange, anything else "AFC OFF" white on black.
  void ApplyAfcIndicator(AfcMode afcMode);

  // The version box of the main window and the settings dialog.
  void ShowVersionBox();

  // The two device boxes as the core says: the devices' names ("デバイスがありません"
  // for none); the input's in red with "(入力なし)" while nothing arrives from it.
  void ShowDeviceIndicators(const DeviceIndicators& indicators);

  // Window edges and client size in screen pixels, as the settings store them.
  // Top and Left are the outer corner of the frame the window manager puts
  // around the window (of the client area when there is none), on load, on
  // save and in the settings dialog alike.
  int Top() const;
  int Left() const;
  void SetTop(int top);
  void SetLeft(int left);
  int ClientWidth() const { return width(); }
  int ClientHeight() const { return height(); }
  // The size is fixed (the window manager offers no resizing and no maximising);
  // only these and KeepOnScreen change it.
  void SetClientWidth(int width);
  void SetClientHeight(int height);
  // Brings the window wholly onto a screen's available area, shrinking it to
  // the screen when needed (app/window_placement.h). Start-up runs it after
  // loading, and again once the window manager has framed the window.
  void KeepOnScreen();

  // The platform's window move, started by FormMouseDown, and its cancel, for
  // a release that reaches the window before the move began. Tests replace
  // them.
  std::function<void()> SystemMove;
  std::function<void()> CancelSystemMove;

  bool StartedUp() const { return startedUp_; }
  // True once the shutdown sequence has released the buffers: no tick runs.
  bool BuffersReleased() const { return G.Streams.Released; }

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void CreateControls();
  void LayoutAnchoredControls();
  void ReportCloseError(const std::string& error) const;
  void ApplyStartUpLooks();
  void ApplyBlockDisplay(const BlockResult& block);
  void ApplyMeters(const MeterReadings& meters);
  void StopOnFatalError(const char* message);
  void KeepOnScreenOnceFramed(int triesLeft);
  void ShowRecording(bool recording);
  void ShowRecordFileName();
  void ReportRecordingFailure();
  void OpenSettingsDialog();
  void ShowSpectrumWindow(const SpectrumWindowSettings& stored);
  void SpectrumWindowClosed();

  void WatchTickWake();

  bool startedUp_ = false;
  // The last press over the background asked for a window move: its release,
  // should it reach the window, calls the move off.
  bool moveAsked_ = false;
  QString recordFileName_;  // of the recording running, for RecordFile
  // A guarded step failed: the program ends without saving anything.
  bool fatalStopped_ = false;
  // The close under way was asked for by a signal: nobody is there to click.
  bool closingOnSignal_ = false;
  // Readable when the sound layer has a capture block (LiveReceiver::WakeFd).
  std::unique_ptr<QSocketNotifier> tickWake_;
};

}  // namespace quillon
