// A dialog service for tests: records every box and answers from a script.
#pragma once

#include "Dialogs.h"

#include <QList>
#include <deque>

namespace ui::testing {

class FakeDialogs final : public DialogService {
public:
    FakeDialogs() { setDialogService(this); }
    ~FakeDialogs() override { setDialogService(nullptr); }

    QList<MessageRequest> messages;  // every box shown, in order
    std::deque<int> nextAnswers;  // button index per box; default button when empty
    QList<SaveRequest> saves;
    std::deque<QString> nextSaveNames;  // empty string = cancel; none left = cancel

    int message(const MessageRequest& r) override
    {
        messages << r;
        if (nextAnswers.empty())
            return r.defaultButton;
        const int a = nextAnswers.front();
        nextAnswers.pop_front();
        return a;
    }

    bool saveFile(const SaveRequest& r, QString& chosen) override
    {
        saves << r;
        if (nextSaveNames.empty())
            return false;
        chosen = nextSaveNames.front();
        nextSaveNames.pop_front();
        return !chosen.isEmpty();
    }

    QStringList texts() const
    {
        QStringList out;
        for (const auto& m : messages)
            out << m.text;
        return out;
    }
    // The texts of the error boxes, in order.
    QStringList errors() const
    {
        QStringList out;
        for (const auto& m : messages)
            if (m.icon == MsgIcon::Error)
                out << m.text;
        return out;
    }
};

}  // namespace ui::testing
