// SPDX-License-Identifier: GPL-3.0-or-later
// The teacher's side of the share controls, whatever toolkit draws them:
// the login dialog, the logged-in teacher's commands, the allow/deny prompt
// of a request, and the boxes of the teacher's news to a student. Window
// thread only.
#pragma once

// A click on one of the teacher's buttons (other ids are passed by).
void HandleTeacherCommand(int controlId);

// The server's news of the teacher's role (WM_APP_TEACHER_NEWS): the login's
// answer, a request to allow or deny, a share the teacher ended.
void HandleTeacherNews();
