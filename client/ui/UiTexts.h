// SPDX-License-Identifier: GPL-3.0-or-later
// The window's user-visible texts (UTF-8), in one place so tests can compare
// them with what is on screen.
#pragma once

namespace ui_text {

inline constexpr const char* kInitialTitle = "실습실 화면 공유";
inline constexpr const char* kTitleIdleConnected = "실습실 화면 공유 - [대기 중 / 연결됨]";
inline constexpr const char* kTitleSearching = "실습실 화면 공유 - [서버 탐색 중...]";
inline constexpr const char* kTitleSharingPrefix = "실습실 화면 공유 - [공유 중: ";
inline constexpr const char* kTitleSharingSuffix = "]";
inline constexpr const char* kTitleViewing =
    "실습실 화면 공유 - [시청 중] (F11 / 더블클릭: 전체화면)";

inline constexpr const char* kShareButton = "화면 공유 ▼";
inline constexpr const char* kChangeMonitorButton = "모니터 변경 ▼";
inline constexpr const char* kStopShareButton = "공유 중지";
// A locked lab: after the presenter's title, and the button that asks the
// server for a new code.
inline constexpr const char* kViewCodePrefix = " 브라우저 보기 코드: ";
inline constexpr const char* kViewCodeButton = "새 보기 코드";

// The teacher of a locked lab: the login, offered only when the server does.
inline constexpr const char* kTeacherLoginButton = "선생님 로그인";
inline constexpr const char* kTeacherLoginPrompt = "선생님 비밀번호:";
inline constexpr const char* kTeacherWrongPassword = "선생님 비밀번호가 틀렸습니다.";
inline constexpr const char* kTeacherTooManyTries =
    "비밀번호를 너무 많이 틀렸습니다. 1분 뒤에 다시 시도해 주세요.";
inline constexpr const char* kCaptionTeacher = "선생님";
// The logged-in teacher's controls: any share stopped, a student asked to
// present, every viewer full screen or not.
inline constexpr const char* kTeacherStopButton = "공유 중지";
inline constexpr const char* kTeacherPresentButton = "발표시키기 ▼";
inline constexpr const char* kTeacherForceButton = "모두 전체 화면";
inline constexpr const char* kTeacherReleaseButton = "전체 화면 해제";
inline constexpr const char* kTeacherNoStudents = "발표시킬 수 있는 PC가 연결되어 있지 않습니다.";
// The prompt of a request under the ask policy: "PC-12 (학생 이름)" and this.
inline constexpr const char* kTeacherAskSuffix = " 님이 화면 공유를 요청합니다";
inline constexpr const char* kTeacherAllow = "허락";
inline constexpr const char* kTeacherDeny = "거절";
// A student's window: the teacher's answers and choices.
inline constexpr const char* kWaitingForTeacher = "선생님의 허락을 기다리는 중";
inline constexpr const char* kDeniedNoTeacher =
    "선생님이 로그인하지 않아 지금은 화면을 공유할 수 없습니다.";
inline constexpr const char* kDeniedByTeacher = "선생님이 화면 공유를 허락하지 않았습니다.";
inline constexpr const char* kDeniedTeacherOnly =
    "이 실습실에서는 선생님만 화면을 공유할 수 있습니다.";
inline constexpr const char* kStoppedByTeacher = "선생님이 화면 공유를 중지했습니다.";
inline constexpr const char* kTeacherTookOver =
    "선생님이 화면 공유를 시작해 이 PC의 공유가 끝났습니다.";
inline constexpr const char* kTitleViewingForced =
    "실습실 화면 공유 - [시청 중] 선생님이 전체 화면으로 보게 했습니다";

inline constexpr const char* kCaptionNotice = "알림";
inline constexpr const char* kCaptionError = "오류";
inline constexpr const char* kCaptionShareFailed = "화면 공유 실패";
inline constexpr const char* kNotConnected = "아직 서버에 연결되지 않았습니다.";
inline constexpr const char* kShareDenied = "이미 다른 사용자가 화면을 공유 중입니다.";
inline constexpr const char* kNoMonitors = "연결된 모니터를 찾을 수 없습니다.";
// Followed by the log file's path and ")".
inline constexpr const char* kCaptureFailedPrefix =
    "화면 캡처를 시작하지 못해 공유를 취소했습니다.\n"
    "(다른 화면 녹화/공유 프로그램이 실행 중이거나, 원격 데스크톱/보안 화면에서는 캡처가 안 될 수 "
    "있습니다.\nH.264 인코더 문제일 수도 있습니다. 자세한 원인: ";
// One more line in that box where the cause is known and the user can act.
inline constexpr const char* kCaptureFailedCastRefused =
    "\n화면 공유 창에서 공유가 취소되었거나 허용되지 않았습니다. 다시 공유하려면 모니터를 "
    "선택하고 공유를 허용해 주세요.";
inline constexpr const char* kCaptureFailedNoPortal =
    "\n이 Wayland 데스크톱에는 화면 공유 포털(xdg-desktop-portal)이 없어 화면을 캡처할 수 "
    "없습니다.";
inline constexpr const char* kCaptureFailedXWayland =
    "\nXWayland 에서는 Wayland 데스크톱 화면을 캡처할 수 없습니다. Wayland 세션에서 직접 "
    "실행하거나 X11 세션으로 로그인해 주세요.";

// A viewer's strip: followed by the presenter's user and machine names.
inline constexpr const char* kPresenterPrefix = "발표: ";
inline constexpr const char* kBannerPrefix = "● 현재 [";
inline constexpr const char* kBannerSuffix =
    "] 화면을 공유 중입니다. (아래는 공유 시작 시점의 스냅샷입니다)";
inline constexpr const char* kStatusConnected =
    "서버에 연결되었습니다.\n상단의 [화면 공유] 버튼을 눌러 공유할 모니터를 선택하거나, 다른 "
    "발표자의 공유를 기다려 주세요.";
// Above the status text, and the text of the box a share attempt gives, on a
// Windows without Media Foundation.
inline constexpr const char* kMediaFeaturePackNeeded =
    "이 PC에는 Windows 의 H.264 코덱(Media Foundation)이 없어 화면 보기와 화면 공유를 할 수 "
    "없습니다.\nWindows N 에디션에서는 \"미디어 기능 팩\"(Media Feature Pack)을 설치해 주세요.";
// Above the status text after this client's share ended with a lost connection.
inline constexpr const char* kStatusShareLost = "서버 연결이 끊겨 화면 공유가 종료되었습니다.";
// The status text while not connected (SearchingStatusText): the start, the
// file to write, the end.
inline constexpr const char* kStatusSearchingStart =
    "실습실 화면 공유 서버를 찾는 중입니다...\n(서버 프로그램이 실행 중인지 확인해 주세요. 자동 "
    "탐색이 안 되면 ";
// Windows: the file goes beside the program.
inline constexpr const char* kStatusSearchingBeside = "Client.exe 옆에 server_ip.txt 를 만들고";
// Elsewhere the file's path comes first (ServerIpFilePath).
inline constexpr const char* kStatusSearchingAfterPath = " 에";
inline constexpr const char* kStatusSearchingEnd = " 서버 IP를 적어 주세요.)";

// A locked lab (the machine has a lab key). Instead of the searching text
// while the key file cannot be used: this line, then the file and the
// reason, then kLabKeyUnusableEnd.
inline constexpr const char* kLabKeyUnusable = "실습실 키 파일을 읽을 수 없습니다";
inline constexpr const char* kLabKeyUnusableEnd =
    "키 파일을 고친 뒤 프로그램을 다시 시작해 주세요. 그때까지 서버에 연결하지 않습니다.";
// Above the searching text after the last attempts met only refusals.
inline constexpr const char* kLabWrongKey =
    "실습실 키가 서버와 맞지 않습니다.\n(이 PC의 실습실 키가 서버의 키와 같은지 관리자에게 "
    "확인해 주세요.)";
inline constexpr const char* kLabServerOpen =
    "서버가 실습실 키 없이 열려 있습니다.\n(이 PC는 실습실 키로 잠긴 서버에만 연결합니다.)";

}  // namespace ui_text
