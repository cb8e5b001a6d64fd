/*
 * Builds the fixed texts the agent's model gets around a sign-in. Two of them explain a page that
 * stayed closed and take a flag telling whether the owner was asked to sign in; the third is the
 * task for the turn after he did. Nothing is requested here, so a caller must pass true only once
 * the request has been made.
 */
#include "app/features/local_agents/logic/eyes/eyes_sentences.h"

#include "app/features/local_agents/logic/eyes/page_renderer.h"

namespace ostrel {

QString loginWallSentence(const QUrl& url, bool doorOffered) {
    // The site's render key stands in for the address, so the sentence names the site and not the
    // full URL.
    const QString site = renderMemoryKey(url);
    if (!doorOffered)
        return QStringLiteral("That page is behind a sign-in for ") + site +
               QStringLiteral(", which I don't have. If it's important, a screenshot works.");
    return QStringLiteral("That page is behind a sign-in for ") + site +
           QStringLiteral(". **I have just asked the owner to open the door** — a card is waiting in your direct chat "
                          "with him, and a browser window opens when he taps it. Tell him plainly that you asked, and "
                          "stop there: do not ask for a password or a code, and do not try the page again — the moment "
                          "he signs in you will be given the page to read.");
}

QString renderedShellSentence(const QUrl& url, bool doorOffered) {
    if (!doorOffered)
        return QStringLiteral("I opened that page in a real browser and it still came back empty — there may be nothing "
                              "there without signing in. If it's important, a screenshot works.");
    return QStringLiteral("I opened that page in a real browser and it still came back empty — most often that means ") +
           renderMemoryKey(url) +
           QStringLiteral(" only shows this to someone signed in. **I have just asked the owner to open the door** — a "
                          "card is waiting in your direct chat with him. Tell him you asked, and stop there: no "
                          "passwords, no codes, no retrying — you will be handed the page once he signs in.");
}

// Unlike the two sentences above, this one carries the whole address, because the model has to
// read that page again.
QString doorOpenedTask(const QUrl& url) {
    return QStringLiteral("The owner just signed in for you, in the browser window he opened. Read ") + url.toString() +
           QStringLiteral(" now — you should be able to see it this time — and carry on the conversation where it "
                          "stopped, as if you had never been interrupted. Do not thank him at length; just pick it up. "
                          "If it is still blocked, say so once, plainly, and do not ask again.");
}

}  // namespace ostrel
