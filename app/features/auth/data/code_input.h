#pragma once

// Pure helpers of the phone and code fields: digit grouping while typing, and the code found in
// typed or pasted text.
#include <QString>

namespace ostrel {

/// A field's text with a collapsed caret (an offset into the text).
struct EditedText {
    QString text;
    int caret = 0;
    friend bool operator==(const EditedText&, const EditedText&) = default;
};

/// A national number grouped for display: "+86" as 3-4-4 and "+1" as 3-3-4 digits, joined by
/// single spaces, when the digit count is exactly the pattern's total; unchanged otherwise.
QString groupPhoneDigits(const QString& digits, const QString& dial);

/// The phone field's rule for one edit: keep the digits, group them, and put the caret after as
/// many digits as stood before the caret in the edited text.
EditedText formatPhoneInput(const QString& dial, const EditedText& edited);

/// The six-digit code in `text`: the first run of exactly six digits with no digit right before
/// or after it; else all the text's digits, cut to the first six.
QString extractOtp(const QString& text);

/// The code field's rule: the text becomes extractOtp() of it, caret at the end.
EditedText formatOtpInput(const EditedText& edited);

/// Whether a sign-in error of the service belongs under its input field rather than in a snack.
bool isSignInFieldError(int code);

}  // namespace ostrel
