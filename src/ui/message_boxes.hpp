#pragma once

#include <QString>

class QWidget;

// The modal dialogs of every view, behind one seam so that tests answer them without a
// modal loop.
class MessageBoxes
{
public:
    virtual ~MessageBoxes() = default;
    virtual void error(QWidget* parent, const QString& title, const QString& text);
    virtual void information(QWidget* parent, const QString& title, const QString& text);
    virtual void warning(QWidget* parent, const QString& title, const QString& text);
    // Yes/No; true for Yes.
    virtual bool question(QWidget* parent, const QString& title, const QString& text);
    // Where to save a file, starting at `suggested`; empty when the user cancels. Asks
    // before replacing a file.
    virtual QString save_file_name(QWidget* parent, const QString& title, const QString& suggested,
                                   const QString& filter);
};
