; The Windows installer:
;   makensis -INPUTCHARSET UTF8 -DVERSION=x.y.z -DCOPYRIGHT="year holder" -DSTAGE=DIR \
;     -DOUTFILE=FILE gasmeter.nsi
; STAGE is a cross build's installed files (cmake --install) with the readme and licence
; texts, plus files.nsh and unfiles.nsh, which scripts/package-windows.sh writes from the
; files found there, so that every file of the package is installed and removed again.
; Installs for the current user, without administrator rights, into the user's own
; programs folder; the window tool keeps sys.ini in the folder it is started in, which is
; this one. The wizard speaks English or Ukrainian, whichever the system's language is
; (English for any other); texts in this file are UTF-8.

Unicode true
; A 64-bit installer for the 64-bit programs: it runs wherever they can (and under a 64-bit
; Wine without its 32-bit half).
Target amd64-unicode
!macro Required NAME
  !ifndef ${NAME}
    !error "${NAME} missing; usage: makensis -INPUTCHARSET UTF8 -DVERSION=x.y.z -DCOPYRIGHT=TEXT -DSTAGE=DIR -DOUTFILE=FILE gasmeter.nsi"
  !endif
!macroend
!insertmacro Required VERSION
!insertmacro Required COPYRIGHT
!insertmacro Required STAGE
!insertmacro Required OUTFILE

!include MUI2.nsh
!include FileFunc.nsh
!include LogicLib.nsh

!define COMPANY "gasmeter developers"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\gasmeter"
!define MENU_DIR "$SMPROGRAMS\gasmeter"

Name "gasmeter ${VERSION}"
OutFile "${OUTFILE}"
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\Programs\gasmeter"
InstallDirRegKey HKCU "Software\gasmeter" "InstallDir"
SetCompressor /SOLID lzma
ShowInstDetails show
ShowUninstDetails show
BrandingText "gasmeter ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "gasmeter"
VIAddVersionKey /LANG=0 "CompanyName" "${COMPANY}"
VIAddVersionKey /LANG=0 "FileDescription" "gasmeter ${VERSION} setup"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "LegalCopyright" "Copyright © ${COPYRIGHT}"

; The programs' own icon on the installer, the uninstaller and their wizards.
!define MUI_ICON "${__FILEDIR__}/../icons/gasmeter.ico"
!define MUI_UNICON "${__FILEDIR__}/../icons/gasmeter.ico"
; Beside the welcome and finish pages (scripts/make-icons.sh renders it from the icon).
!define MUI_WELCOMEFINISHPAGE_BITMAP "${__FILEDIR__}/wizard.bmp"
!define MUI_ABORTWARNING
; The list of what was done stays until the user goes on.
!define MUI_FINISHPAGE_NOAUTOCLOSE
!define MUI_UNFINISHPAGE_NOAUTOCLOSE

!insertmacro MUI_PAGE_WELCOME
; The folder page's texts are our own: NSIS's Ukrainian ones there mix in Russian words.
!define MUI_DIRECTORYPAGE_TEXT_TOP "$(FolderPageTop)"
!define MUI_DIRECTORYPAGE_TEXT_DESTINATION "$(FolderPageFolder)"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!ifdef HAVE_WINDOW
  ; Started from the install folder, as the Start-menu entry starts it: sys.ini goes there.
  !define MUI_FINISHPAGE_RUN
  !define MUI_FINISHPAGE_RUN_FUNCTION StartWindowTool
!endif
!define MUI_FINISHPAGE_SHOWREADME "$INSTDIR\README.txt"
!define MUI_FINISHPAGE_SHOWREADME_NOTCHECKED
!insertmacro MUI_PAGE_FINISH

; The same for the uninstaller's confirmation.
!define MUI_UNCONFIRMPAGE_TEXT_TOP "$(UninstallPageTop)"
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

; The first is the one for every system language that is neither.
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "Ukrainian"

LangString FolderPageTop ${LANG_ENGLISH} \
  "Setup will install $(^NameDA) in the following folder. To install in a different folder, click Browse and select another folder. Click Install to start the installation."
LangString FolderPageTop ${LANG_UKRAINIAN} \
  "$(^NameDA) буде встановлено в цю теку. Щоб вибрати іншу теку, натисніть «Огляд...». Натисніть «Встановити», щоб почати встановлення."
LangString FolderPageFolder ${LANG_ENGLISH} "Destination Folder"
LangString FolderPageFolder ${LANG_UKRAINIAN} "Тека встановлення"
LangString UninstallPageTop ${LANG_ENGLISH} \
  "$(^NameDA) will be uninstalled from the following folder. Click Uninstall to start the uninstallation."
LangString UninstallPageTop ${LANG_UKRAINIAN} \
  "$(^NameDA) буде видалено з цієї теки. Натисніть «Видалити», щоб почати видалення."
LangString OldCopyRemoving ${LANG_ENGLISH} "Removing the copy installed in $0"
LangString OldCopyRemoving ${LANG_UKRAINIAN} "Видалення копії, встановленої в $0"
LangString OldCopyStays ${LANG_ENGLISH} \
  "The copy of gasmeter installed in $0 could not be removed (is gasmeter running?). Close it and run the installer again."
LangString OldCopyStays ${LANG_UKRAINIAN} \
  "Не вдалося видалити копію gasmeter, встановлену в $0 (можливо, gasmeter запущено?). Закрийте її та запустіть встановлення ще раз."

!ifdef HAVE_WINDOW
Function StartWindowTool
  SetOutPath "$INSTDIR"
  Exec '"$INSTDIR\gasmeter.exe"'
FunctionEnd
!endif

; A copy registered in another folder is uninstalled first, silently, so that one copy, one
; Start-menu folder and one entry in Settings -> Apps remain; its sys.ini (the port the
; technician chose) comes along when the new folder has none.
Function RemoveCopyElsewhere
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 == ""
  ${OrIfNot} ${FileExists} "$0\uninstall.exe"
    Return
  ${EndIf}
  GetFullPathName $1 "$0"
  GetFullPathName $2 "$INSTDIR"
  ${If} $1 == $2 ; compared without regard to case, as Windows compares paths
    Return
  ${EndIf}
  DetailPrint "$(OldCopyRemoving)"
  ${If} ${FileExists} "$0\sys.ini"
  ${AndIfNot} ${FileExists} "$INSTDIR\sys.ini"
    CreateDirectory "$INSTDIR"
    CopyFiles /SILENT "$0\sys.ini" "$INSTDIR"
  ${EndIf}
  ; _?= runs the uninstaller where it is and waits for it; it cannot delete itself there,
  ; so its file and then its folder go afterwards.
  ClearErrors
  ExecWait '"$0\uninstall.exe" /S _?=$0' $3
  ${If} ${Errors}
  ${OrIf} $3 != 0
    MessageBox MB_OK|MB_ICONSTOP "$(OldCopyStays)" /SD IDOK
    Abort
  ${EndIf}
  Delete "$0\uninstall.exe"
  RMDir "$0"
FunctionEnd

Section "gasmeter"
  Call RemoveCopyElsewhere
  SetOutPath "$INSTDIR"
  !include "${STAGE}\files.nsh"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; Shortcuts start in the install folder (the output path at this point).
  CreateDirectory "${MENU_DIR}"
  !ifdef HAVE_WINDOW
    CreateShortCut "${MENU_DIR}\gasmeter.lnk" "$INSTDIR\gasmeter.exe"
  !endif
  ; gasmeter-read is a console program: a command prompt in the install folder that shows
  ; the ports first.
  CreateShortCut "${MENU_DIR}\gasmeter-read (command prompt).lnk" "$SYSDIR\cmd.exe" \
    '/k gasmeter-read.exe --list'
  CreateShortCut "${MENU_DIR}\Uninstall gasmeter.lnk" "$INSTDIR\uninstall.exe"

  WriteRegStr HKCU "Software\gasmeter" "InstallDir" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "gasmeter ${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${COMPANY}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  !ifdef HAVE_WINDOW
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\gasmeter.exe,0"
  !else
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\uninstall.exe,0"
  !endif
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ; What Settings -> Apps shows as the size: the folder as installed, in KiB.
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

Section "Uninstall"
  !include "${STAGE}\unfiles.nsh"
  ; The port the window tool remembered; nothing else of the user's is in this folder.
  Delete "$INSTDIR\sys.ini"
  Delete "$INSTDIR\uninstall.exe"
  ; Only when empty: whatever else a user put there stays. The same for the user's programs
  ; folder, which the installer may have been the first to make.
  RMDir "$INSTDIR"
  RMDir "$LOCALAPPDATA\Programs"

  Delete "${MENU_DIR}\gasmeter.lnk"
  Delete "${MENU_DIR}\gasmeter-read (command prompt).lnk"
  Delete "${MENU_DIR}\Uninstall gasmeter.lnk"
  RMDir "${MENU_DIR}"

  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  DeleteRegKey HKCU "Software\gasmeter"

  ; This uninstaller runs as a copy in a temporary folder, which the system deletes at the
  ; next restart; its folder goes with it, once empty.
  StrCmp "$EXEDIR" "$INSTDIR" +2
    RMDir /REBOOTOK "$EXEDIR"
SectionEnd
