// Every script text the core hands to the script runner, pinned letter for
// letter. Mail and System Events see nothing else, and the Mail stand-in
// recognises exactly what the builders write, so only this table notices
// when a script's text changes.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "Approval.hpp"
#include "MailScripting.hpp"

using corvane::OutgoingMail;
namespace ms = corvane::MailScripting;
using ms::script::ComposeAction;

namespace {
namespace MailScriptingGoldenTest_cpp {

// Runs without Mail or System Events: the builders return strings, and those strings are compared
// without being executed. The table also pins the behaviour the texts carry. In the trash and junk
// scripts the wanted names form the outer loop and the mailboxes the inner one, so an account
// holding both "Bin" and "Trash" gets the message in "Trash", and one with no match answers
// "none". Moving back tries the message id header first and falls back to the numeric id while msg
// is still missing value. A change of wording that is intended has to be made in the matching rows
// here too.
TEST(MailScriptingGolden, EveryScriptTextIsExactlyAsPinned) {
    // Values that need escaping: quotes and backslashes are escaped, line
    // breaks, tabs and everything else go into the literal as they are.
    const OutgoingMail reply("me@example.org", "you@example.com", "Re: \"plans\" \\ ünï 日本",
                             "Line one\nLine \"two\"\r\n\ttabbed \\end 🙂");
    // Header values with line breaks reach Mail on one line; the body keeps its own.
    const OutgoingMail smuggled("me@example.org\n", "you@example.com\r\nBcc: other@example.com",
                                "Two\nlines\tand\u2028more", "Body\nkeeps its lines");
    // Shared by the save and send rows, which differ in nothing but their last command. It is an
    // ordinary literal, not a raw one, so that the carriage return and tab stay visible and don't
    // depend on the line endings of this source file. Each quote in the body gains one backslash
    // and the single backslash before "end" becomes two, while \r\n and \t pass through unchanged.
    // It must be a std::string, because the rows join it to raw literals with +, which two plain
    // literals don't support.
    const std::string replyContent = "content:\"Line one\nLine \\\"two\\\"\r\n\ttabbed \\\\end 🙂\"";

    // Rows are filled by position, and script and expected are both strings, so swapping them
    // still compiles and merely mislabels the two sides of a failure. The array takes its size
    // from the rows, so a new one needs no count. The ids cover zero, negative values and both
    // ends of int64_t, down to -9223372036854775808, which pins that they are written as plain
    // decimal digits with no narrowing. The dialog rows pin that false as the second value drops
    // the "Send" button, while "Save as draft" stays the default, and that giving up after 180
    // seconds returns "cancelled".
    struct Case {
        // Printed when a row fails. All rows are compared by one statement, so the reported source
        // line is the same for each of them and this text tells them apart; keep it unique. A bare
        // pointer is enough because the rows give it string literals, which live as long as the
        // program.
        const char* name;
        std::string script;
        // Mostly raw literals, so a backslash seen here is one AppleScript itself receives, and
        // the line breaks and indentation inside them are part of the value: reindenting the table
        // to suit the C++ around it would make rows fail. The row without a header is spelled out
        // line by line with \n instead, because its line of six spaces would be invisible in a raw
        // literal and lost to an editor that strips trailing blanks. No script ends with a line
        // break after "end tell".
        std::string expected;
    } cases[] = {
        {"message reference: escaped account id, negative id", ms::script::messageRef("A\"1\\", -42),
         R"x((first message of mailbox "INBOX" of account id "A\"1\\" whose id is -42))x"},

        {"list accounts", ms::script::listAccounts(), R"x(tell application "Mail"
  set out to ""
  repeat with acc in accounts
    set AppleScript's text item delimiters to ","
    set addrs to (email addresses of acc) as text
    set AppleScript's text item delimiters to ""
    set out to out & (id of acc) & tab & (name of acc) & tab & (enabled of acc) & tab & addrs & linefeed
  end repeat
  return out
end tell)x"},

        {"reveal", ms::script::reveal("Kontø \"1\"", 5), R"x(tell application "Mail"
  set acc to account id "Kontø \"1\""
  try
    open (first message of mailbox "INBOX" of acc whose id is 5)
    activate
    return "opened"
  end try
  repeat with mb in mailboxes of acc
    try
      open (first message of mb whose id is 5)
      activate
      return "opened"
    end try
  end repeat
  return "gone"
end tell)x"},

        {"set read", ms::script::setRead("ACC-1", 77, true),
         R"x(tell application "Mail" to set read status of (first message of mailbox "INBOX" of account id "ACC-1" whose id is 77) to true)x"},
        {"set unread", ms::script::setRead("ACC-1", 0, false),
         R"x(tell application "Mail" to set read status of (first message of mailbox "INBOX" of account id "ACC-1" whose id is 0) to false)x"},
        {"flag, largest id", ms::script::setFlagged("ACC-1", std::numeric_limits<int64_t>::max(), true),
         R"x(tell application "Mail" to set flagged status of (first message of mailbox "INBOX" of account id "ACC-1" whose id is 9223372036854775807) to true)x"},
        {"unflag, smallest id", ms::script::setFlagged("ACC-1", std::numeric_limits<int64_t>::min(), false),
         R"x(tell application "Mail" to set flagged status of (first message of mailbox "INBOX" of account id "ACC-1" whose id is -9223372036854775808) to false)x"},

        {"move to a mailbox that needs escaping", ms::script::move("ACC-1", 12, "Q1 \"Reports\" \\ Bücher/日本"),
         R"x(tell application "Mail"
  set acc to account id "ACC-1"
  if not (exists mailbox "Q1 \"Reports\" \\ Bücher/日本" of acc) then
    make new mailbox at acc with properties {name:"Q1 \"Reports\" \\ Bücher/日本"}
  end if
  move (first message of mailbox "INBOX" of account id "ACC-1" whose id is 12) to mailbox "Q1 \"Reports\" \\ Bücher/日本" of acc
end tell)x"},

        {"move to trash", ms::script::moveToExisting("ACC-1", 12, ms::trashNames), R"x(tell application "Mail"
  set acc to account id "ACC-1"
  set target to missing value
  repeat with wanted in {"Trash", "Deleted Messages", "Deleted Items", "Bin"}
    repeat with mb in mailboxes of acc
      if name of mb is (wanted as text) then
        set target to mb
        exit repeat
      end if
    end repeat
    if target is not missing value then exit repeat
  end repeat
  if target is missing value then return "none"
  move (first message of mailbox "INBOX" of account id "ACC-1" whose id is 12) to target
  return name of target
end tell)x"},
        {"move to junk", ms::script::moveToExisting("ACC-2", 8, ms::junkNames), R"x(tell application "Mail"
  set acc to account id "ACC-2"
  set target to missing value
  repeat with wanted in {"Junk", "Spam", "Junk E-mail", "Junk Email", "Bulk Mail"}
    repeat with mb in mailboxes of acc
      if name of mb is (wanted as text) then
        set target to mb
        exit repeat
      end if
    end repeat
    if target is not missing value then exit repeat
  end repeat
  if target is missing value then return "none"
  move (first message of mailbox "INBOX" of account id "ACC-2" whose id is 8) to target
  return name of target
end tell)x"},
        {"move to candidates that need escaping", ms::script::moveToExisting("A", 3, {"Say \"no\"", "back\\slash"}),
         R"x(tell application "Mail"
  set acc to account id "A"
  set target to missing value
  repeat with wanted in {"Say \"no\"", "back\\slash"}
    repeat with mb in mailboxes of acc
      if name of mb is (wanted as text) then
        set target to mb
        exit repeat
      end if
    end repeat
    if target is not missing value then exit repeat
  end repeat
  if target is missing value then return "none"
  move (first message of mailbox "INBOX" of account id "A" whose id is 3) to target
  return name of target
end tell)x"},

        {"move back, header in angle brackets",
         ms::script::moveBackToInbox("ACC-1", "Archive", 12, std::string(" <abc@example.com>> ")),
         R"x(tell application "Mail"
  set acc to account id "ACC-1"
  repeat with mb in mailboxes of acc
    if name of mb is "Archive" then
      set msg to missing value
      try
        set msg to first message of mb whose message id is "abc@example.com"
      end try
      if msg is missing value then
        try
          set msg to first message of mb whose id is 12
        end try
      end if
      if msg is not missing value then
        move msg to mailbox "INBOX" of acc
        return "moved"
      end if
    end if
  end repeat
  return "gone"
end tell)x"},
        // The lookup's line stays, holding only its six spaces.
        {"move back without a header", ms::script::moveBackToInbox("ACC-1", "Archive", 12, std::nullopt),
         "tell application \"Mail\"\n"
         "  set acc to account id \"ACC-1\"\n"
         "  repeat with mb in mailboxes of acc\n"
         "    if name of mb is \"Archive\" then\n"
         "      set msg to missing value\n"
         "      \n"
         "      if msg is missing value then\n"
         "        try\n"
         "          set msg to first message of mb whose id is 12\n"
         "        end try\n"
         "      end if\n"
         "      if msg is not missing value then\n"
         "        move msg to mailbox \"INBOX\" of acc\n"
         "        return \"moved\"\n"
         "      end if\n"
         "    end if\n"
         "  end repeat\n"
         "  return \"gone\"\n"
         "end tell"},
        {"move back from a mailbox and by a header that need escaping",
         ms::script::moveBackToInbox("Kontø", "Junk \"E-mail\"", -7, std::string("<a\"b\\c@x>")),
         R"x(tell application "Mail"
  set acc to account id "Kontø"
  repeat with mb in mailboxes of acc
    if name of mb is "Junk \"E-mail\"" then
      set msg to missing value
      try
        set msg to first message of mb whose message id is "a\"b\\c@x"
      end try
      if msg is missing value then
        try
          set msg to first message of mb whose id is -7
        end try
      end if
      if msg is not missing value then
        move msg to mailbox "INBOX" of acc
        return "moved"
      end if
    end if
  end repeat
  return "gone"
end tell)x"},

        {"save a draft", ms::script::compose(reply, ComposeAction::save),
         R"x(tell application "Mail"
  set msg to make new outgoing message with properties {sender:"me@example.org", subject:"Re: \"plans\" \\ ünï 日本", )x" +
             replyContent + R"x(, visible:false}
  tell msg
    make new to recipient at end of to recipients with properties {address:"you@example.com"}
  end tell
  save msg
end tell)x"},
        {"send", ms::script::compose(reply, ComposeAction::send),
         R"x(tell application "Mail"
  set msg to make new outgoing message with properties {sender:"me@example.org", subject:"Re: \"plans\" \\ ünï 日本", )x" +
             replyContent + R"x(, visible:false}
  tell msg
    make new to recipient at end of to recipients with properties {address:"you@example.com"}
  end tell
  send msg
end tell)x"},
        {"send, header values on one line", ms::script::compose(smuggled, ComposeAction::send),
         R"x(tell application "Mail"
  set msg to make new outgoing message with properties {sender:"me@example.org ", subject:"Two lines and more", content:"Body
keeps its lines", visible:false}
  tell msg
    make new to recipient at end of to recipients with properties {address:"you@example.com  Bcc: other@example.com"}
  end tell
  send msg
end tell)x"},

        {"send dialog", corvane::Approval::script({"From: \"a\" \\ b\nTo: c\n\n¿Sí? 🙂", true}),
         R"x(tell application "System Events"
  activate
  set answer to display dialog "From: \"a\" \\ b
To: c

¿Sí? 🙂" with title "Corvane: send this reply?" buttons {"Cancel", "Save as draft", "Send"} default button "Save as draft" cancel button "Cancel" with icon caution giving up after 180
  if gave up of answer then return "cancelled"
  return button returned of answer
end tell)x"},
        {"send dialog for a cut body", corvane::Approval::script({"From: a", false}),
         R"x(tell application "System Events"
  activate
  set answer to display dialog "From: a" with title "Corvane: send this reply?" buttons {"Cancel", "Save as draft"} default button "Save as draft" cancel button "Cancel" with icon caution giving up after 180
  if gave up of answer then return "cancelled"
  return button returned of answer
end tell)x"},
        {"send dialog for an unsubscribe email",
         corvane::Approval::script({"From: a", true}, corvane::Approval::Sending::unsubscribe),
         R"x(tell application "System Events"
  activate
  set answer to display dialog "From: a" with title "Corvane: send this unsubscribe email?" buttons {"Cancel", "Save as draft", "Send"} default button "Save as draft" cancel button "Cancel" with icon caution giving up after 180
  if gave up of answer then return "cancelled"
  return button returned of answer
end tell)x"},
    };
    // EXPECT_EQ records a failure and carries on, so one run lists every script that changed;
    // ASSERT_EQ would stop at the first. Both sides are std::string, so contents are compared,
    // including blanks and line breaks. Rows don't depend on one another and can be added or
    // reordered freely.
    for (const auto& c : cases) EXPECT_EQ(c.script, c.expected) << c.name;
}

}  // namespace MailScriptingGoldenTest_cpp
}  // namespace
