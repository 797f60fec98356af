#pragma once

#include <vector>

#include <QString>

#include "ui/message_boxes.hpp"

// Answers a view's dialogs without a modal loop and records them.
class RecordingBoxes : public MessageBoxes
{
public:
    struct Shown
    {
        QString kind, title, text;
    };
    std::vector<Shown> shown;
    bool answer_yes = true;
    QString save_as; // empty: the save dialog is cancelled

    void error(QWidget*, const QString& title, const QString& text) override
    {
        shown.push_back({"error", title, text});
    }
    void information(QWidget*, const QString& title, const QString& text) override
    {
        shown.push_back({"information", title, text});
    }
    void warning(QWidget*, const QString& title, const QString& text) override
    {
        shown.push_back({"warning", title, text});
    }
    bool question(QWidget*, const QString& title, const QString& text) override
    {
        shown.push_back({"question", title, text});
        return answer_yes;
    }
    QString save_file_name(QWidget*, const QString& title, const QString& suggested,
                           const QString&) override
    {
        shown.push_back({"save", title, suggested});
        return save_as;
    }
};
