// SPDX-License-Identifier: GPL-3.0-or-later
// server.conf as the server reads it: a table of texts and what they give.
#include <gtest/gtest.h>

#include <string>

#include "relay/ServerConfig.h"

namespace {

// A row with ok true is checked for the policy it gives; a refused row is checked for its message
// instead, and its policy field is not compared. The last of two settings for one key wins, so ask
// followed by teacher gives Teacher.
TEST(ServerConfig, TableOfTexts) {
    struct Case {
        const char* text;
        bool ok;
        SharePolicy policy;
        const char* why;  // a part of the line, where refused
    } cases[] = {
        {"", true, SharePolicy::Anyone, ""},
        {"# nothing but a comment\n\n   \n", true, SharePolicy::Anyone, ""},
        {"presenting = ask\n", true, SharePolicy::Ask, ""},
        {"presenting=teacher", true, SharePolicy::Teacher, ""},
        {"\tpresenting\t=  anyone  # the default\r\n", true, SharePolicy::Anyone, ""},
        {"presenting = ask\npresenting = teacher\n", true, SharePolicy::Teacher, ""},
        {"presenting = Ask\n", false, SharePolicy::Anyone, "line 1: presenting:"},
        {"presenting =\n", false, SharePolicy::Anyone, "''"},
        {"\n\nviewers = 3\n", false, SharePolicy::Anyone, "line 3: 모르는 설정"},
        {"presenting ask\n", false, SharePolicy::Anyone, "not 'key = value'"},
        {"presenting = ask teacher\n", false, SharePolicy::Anyone, "'ask teacher'"},
    };
    for (const Case& c : cases) {
        ServerConfig config;
        // Ask also differs from what the empty text must give: config goes in as Ask and has to
        // come out as Anyone, so an accepted text replaces an earlier value even when it sets
        // nothing.
        config.presenting = SharePolicy::Ask;  // a refused text leaves it as it was
        std::string why;
        EXPECT_EQ(ParseServerConfig(c.text, config, why), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(config.presenting, c.policy) << c.text;
        } else {
            EXPECT_EQ(config.presenting, SharePolicy::Ask) << c.text;
            EXPECT_NE(why.find(c.why), std::string::npos) << c.text << " -> " << why;
        }
    }
}

TEST(ServerConfig, AMissingDefaultFileIsTheDefaults) {
    ServerConfig config;
    std::string why;
    // The third argument decides what an absent file means: with false the load succeeds and
    // presenting is Anyone, with true the same path fails and why holds a message.
    EXPECT_TRUE(LoadServerConfig("/nonexistent/server.conf", false, config, why));
    EXPECT_EQ(config.presenting, SharePolicy::Anyone);
    EXPECT_FALSE(LoadServerConfig("/nonexistent/server.conf", true, config, why));
    EXPECT_FALSE(why.empty());
}

}  // namespace
