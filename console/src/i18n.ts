// The console's words in English and Traditional Chinese. The user's
// language setting ("currentLang") chooses; English fills any gap.
import { ApiError } from "./api";

const en = {
  appName: "Corvane Accounting",
  signIn: "Sign in", userId: "User ID", password: "Password", signOut: "Sign out",
  logonFailed: "The user ID or password is wrong (after several tries sign-in is held back for a while).",
  sessionEnded: "Your session has ended. Sign in again to go on.",
  firstStartTitle: "Choose your own password",
  firstStartText: "This administrator account still has the password made at the first start. Choose a password of your own before you go on.",
  yourName: "Your name", newPassword: "New password", confirmPassword: "Repeat the new password",
  passwordsDiffer: "The two passwords are not the same.", passwordShort: "Use at least 8 characters.",
  changePassword: "Change password", passwordChanged: "The password has been changed.",
  companies: "Companies", company: "Company", chooseCompany: "Choose a company", noCompany: "No company chosen yet: choose or create one under Companies.",
  accounts: "Chart of accounts", vouchers: "Vouchers", reports: "Reports", tasks: "Imports and tasks", admin: "Administration", apiDocs: "API reference",
  language: "Language",
  newCompany: "New company", folderName: "Short name (folder)", companyName: "Company name", companyAddress: "Address",
  yearStart: "Financial year starts", yearEnd: "Financial year ends", baseCurrency: "Base currency", multiCurrency: "Several currencies",
  retainedEarnings: "Retained-earnings account", exchangeDifferences: "Exchange-difference account",
  receivable: "Receivables account", payable: "Payables account", bank: "Bank account",
  create: "Create", save: "Save", cancel: "Cancel", delete: "Delete", edit: "Edit", add: "Add", open: "Open", close: "Close", refresh: "Refresh",
  rename: "Rename", copy: "Copy", newName: "New short name", lockDate: "Lock date", setLockDate: "Move lock date",
  lockDateHelp: "Nothing dated on or before the lock date can be changed. It only moves forward.",
  preparing: "Preparing the books…", created: "Created.", saved: "Saved.", deleted: "Deleted.",
  confirmDelete: "Delete {0}? This cannot be undone.", use: "Use",
  acCode: "Code", acName: "Name", acName2: "Second name", acType: "Type", balType: "Normal side", isGeneral: "General (summary) account",
  parent: "Parent account", level: "Level", cashFlowType: "Cash-flow class",
  typeA: "Asset", typeL: "Liability", typeC: "Capital", typeI: "Income", typeE: "Expense",
  debit: "Debit", credit: "Credit", newAccount: "New account", downloadWorkbook: "Download workbook", importWorkbook: "Import a chart workbook",
  currency: "Currency", rate: "Rate",
  documents: "Customers, vendors and cash", customers: "Customers", vendors: "Vendors", salesDocs: "Sales documents", purchaseDocs: "Purchase documents",
  cashTitle: "Cash receipts and payments", invNo: "Invoice no.", invDate: "Invoice date", dueDate: "Due date", amount: "Amount", outstanding: "Outstanding",
  includesPaid: "Include paid documents", creditNote: "Credit note", receipt: "Receipt (untick for a payment)", cheque: "Cheque no.",
  applied: "Applied", onAccount: "On account", overApplied: "More is applied than the amount received or paid.",
  needControl: "Money left on account needs the party's control account: set it on the customer or vendor, or in the company's settings.",
  journal: "Journal", voucherNo: "Voucher no.", date: "Date", reference: "Reference", description: "Description", account: "Account",
  newVoucher: "New voucher", addLine: "Add line", removeLine: "Remove line", difference: "Difference", totals: "Totals",
  outOfBalance: "Debits and credits differ by {0}: the voucher cannot be saved until the difference is zero.",
  needLines: "Enter at least two lines with amounts.", needAccount: "Every line with an amount needs an account.",
  badAmount: "An amount is not a number (use digits and a decimal point, for example 1,250.00).",
  unknownAccount: "No account has this code.", lineLocked: "This date is on or before the lock date {0}.",
  from: "From", to: "To", search: "Search", previous: "Previous", next: "Next", noRows: "Nothing to show.",
  trialBalance: "Trial balance", balanceSheet: "Balance sheet", incomeStatement: "Income statement", comparative: "Comparative statement",
  thisMonth: "This month", lastMonth: "Last month", monthBefore: "Month before", yearToDate: "Year to date", lastYear: "Last year",
  broughtForward: "Brought forward", period: "Period", carriedForward: "Carried forward",
  includeUnposted: "Include unposted", includeGeneral: "Show general accounts", includeZero: "Show zero accounts", show: "Show",
  glListing: "GL listing", balance: "Balance", journalListing: "Journal listing", netIncome: "Net income",
  upload: "Upload", inbox: "Files waiting to be imported", importAll: "Import all files", deleteAll: "Remove all files",
  fileName: "File", fileType: "Kind", records: "Rows", taskList: "Tasks", status: "Status", progress: "Progress",
  started: "Started", ended: "Ended", log: "Log", purge: "Clear finished tasks", rebuildIndexes: "Rebuild indexes", backup: "Back up now",
  st0: "Running", st1: "Completed", st2: "Cancelled", st3: "Failed", cancelNotOffered: "The server offers no way to stop a running task.",
  backups: "Backups", restoreLast: "Restore the last backup", lastBackup: "the last backup", uploadBackup: "Upload a backup", size: "Size", restore: "Restore", download: "Download",
  confirmRestore: "Replace this company's books with {0}? The books as they are now are kept as an archive first.",
  users: "Users", rights: "Rights", userName: "Name", newUser: "New user", sysInfo: "System information", version: "Version", edition: "Edition", port: "Port",
  builtIn: "Settings still at their built-in values: {0}. Change them in config.json.",
  r_users: "Users", r_env: "Companies", r_db: "Master data", r_tx: "Transactions", r_report: "Reports", r_import: "Imports", r_backup: "Backups", r_restore: "Restores", r_clearData: "Clear data",
  serverSaid: "Server: {0}",
  e_API_1: "Your session has ended. Sign in again.",
  e_API_2: "The server did not accept this. Check the fields (codes, dates, required values) and try again.",
  e_API_3: "It was not found: someone may have deleted or renamed it. Refresh the list.",
  e_API_4: "That code or name is already used. Choose another one.",
  e_API_5: "Someone else is changing the same record. Wait a moment and save again.",
  e_API_6: "The server could not create the company's folder. Ask the administrator to check the disk.",
  e_API_7: "You do not have the right to do this. Ask the administrator.",
  e_API_10000: "A required value is missing: {0}.",
  e_API_10002: "The date is not valid. Use a real calendar date.",
  e_ZEP_10000: "An exchange rate is missing ({0}). Enter the rate for that currency and date, then try again.",
  e_ZEP_10001: "Debits and credits are not equal. Make the difference zero before saving.",
  e_ZEP_10002: "The date is not valid: a lock date can only move forward.",
  e_ZEP_10003: "This date is on or before the lock date. Use a later date, or ask the administrator to move the lock date.",
  e_ZEP_10004: "The voucher counter has run out of numbers. Use another journal.",
  e_NET_0: "The server cannot be reached. Check the connection and try again.",
  e_HTTP: "The server answered with an error ({0}). Try again; if it persists, tell the administrator.",
  e_other: "The server met a problem ({0}). Tell the administrator; the log shows details.",
};

export type Key = keyof typeof en;

const zh: Partial<Record<Key, string>> = {
  appName: "Corvane 會計",
  signIn: "登入", userId: "使用者代號", password: "密碼", signOut: "登出",
  logonFailed: "使用者代號或密碼錯誤（多次嘗試後須稍候再登入）。",
  sessionEnded: "工作階段已結束，請重新登入。",
  firstStartTitle: "請設定您自己的密碼",
  firstStartText: "此管理員帳號仍使用首次啟動時產生的密碼。請先設定您自己的密碼。",
  yourName: "您的姓名", newPassword: "新密碼", confirmPassword: "再次輸入新密碼",
  passwordsDiffer: "兩次輸入的密碼不同。", passwordShort: "請至少使用 8 個字元。",
  changePassword: "變更密碼", passwordChanged: "密碼已變更。",
  companies: "公司", company: "公司", chooseCompany: "選擇公司", noCompany: "尚未選擇公司：請在「公司」中選擇或建立。",
  accounts: "會計科目表", vouchers: "傳票", reports: "報表", tasks: "匯入與工作", admin: "系統管理", apiDocs: "API 參考",
  language: "語言",
  newCompany: "新增公司", folderName: "簡稱（資料夾）", companyName: "公司名稱", companyAddress: "地址",
  yearStart: "會計年度開始", yearEnd: "會計年度結束", baseCurrency: "本位幣", multiCurrency: "多幣別",
  retainedEarnings: "保留盈餘科目", exchangeDifferences: "匯兌損益科目",
  receivable: "應收帳款科目", payable: "應付帳款科目", bank: "銀行科目",
  create: "建立", save: "儲存", cancel: "取消", delete: "刪除", edit: "編輯", add: "新增", open: "開啟", close: "關閉", refresh: "重新整理",
  rename: "更名", copy: "複製", newName: "新簡稱", lockDate: "關帳日", setLockDate: "移動關帳日",
  lockDateHelp: "關帳日當日及之前的資料不能變更，關帳日只能往後移。",
  preparing: "正在準備帳冊…", created: "已建立。", saved: "已儲存。", deleted: "已刪除。",
  confirmDelete: "確定刪除 {0}？此動作無法復原。", use: "使用",
  acCode: "科目代號", acName: "科目名稱", acName2: "第二名稱", acType: "類別", balType: "正常餘額", isGeneral: "統制（彙總）科目",
  parent: "上層科目", level: "層級", cashFlowType: "現金流量類別",
  typeA: "資產", typeL: "負債", typeC: "權益", typeI: "收入", typeE: "費用",
  debit: "借方", credit: "貸方", newAccount: "新增科目", downloadWorkbook: "下載活頁簿", importWorkbook: "匯入科目表活頁簿",
  currency: "幣別", rate: "匯率",
  documents: "客戶、廠商與收付款", customers: "客戶", vendors: "廠商", salesDocs: "銷貨單據", purchaseDocs: "進貨單據",
  cashTitle: "收款與付款", invNo: "發票號碼", invDate: "發票日期", dueDate: "到期日", amount: "金額", outstanding: "未沖銷",
  includesPaid: "包含已付清單據", creditNote: "折讓單", receipt: "收款（取消勾選為付款）", cheque: "支票號碼",
  applied: "沖銷", onAccount: "預收/預付", overApplied: "沖銷金額超過收付款金額。",
  needControl: "未沖銷的金額需要往來對象的統制科目：請在客戶或廠商資料、或公司設定中指定。",
  journal: "日記簿", voucherNo: "傳票號碼", date: "日期", reference: "參考", description: "摘要", account: "科目",
  newVoucher: "新增傳票", addLine: "新增分錄", removeLine: "刪除分錄", difference: "差額", totals: "合計",
  outOfBalance: "借貸相差 {0}：差額為零才能儲存傳票。",
  needLines: "請至少輸入兩筆有金額的分錄。", needAccount: "每筆有金額的分錄都需要科目。",
  badAmount: "金額不是數字（請使用數字與小數點，例如 1,250.00）。",
  unknownAccount: "沒有這個科目代號。", lineLocked: "此日期在關帳日 {0} 當日或之前。",
  from: "自", to: "至", search: "搜尋", previous: "上一頁", next: "下一頁", noRows: "沒有資料。",
  trialBalance: "試算表", balanceSheet: "資產負債表", incomeStatement: "損益表", comparative: "比較損益表",
  thisMonth: "本月", lastMonth: "上月", monthBefore: "前月", yearToDate: "本年累計", lastYear: "去年",
  broughtForward: "期初", period: "本期", carriedForward: "期末",
  includeUnposted: "包含未過帳", includeGeneral: "顯示統制科目", includeZero: "顯示零餘額科目", show: "顯示",
  glListing: "總分類帳明細", balance: "餘額", journalListing: "日記帳清單", netIncome: "本期損益",
  upload: "上傳", inbox: "等待匯入的檔案", importAll: "匯入全部檔案", deleteAll: "移除全部檔案",
  fileName: "檔案", fileType: "種類", records: "筆數", taskList: "工作", status: "狀態", progress: "進度",
  started: "開始", ended: "結束", log: "記錄", purge: "清除已完成的工作", rebuildIndexes: "重建索引", backup: "立即備份",
  st0: "執行中", st1: "已完成", st2: "已取消", st3: "失敗", cancelNotOffered: "伺服器未提供停止執行中工作的方法。",
  backups: "備份", restoreLast: "還原最近一次備份", lastBackup: "最近一次備份", uploadBackup: "上傳備份檔", size: "大小", restore: "還原", download: "下載",
  confirmRestore: "以 {0} 取代此公司的帳冊？目前的帳冊會先另存為封存檔。",
  users: "使用者", rights: "權限", userName: "姓名", newUser: "新增使用者", sysInfo: "系統資訊", version: "版本", edition: "版本別", port: "連接埠",
  builtIn: "以下設定仍為內建值：{0}。請在 config.json 中變更。",
  r_users: "使用者", r_env: "公司", r_db: "基本資料", r_tx: "交易", r_report: "報表", r_import: "匯入", r_backup: "備份", r_restore: "還原", r_clearData: "清除資料",
  serverSaid: "伺服器：{0}",
  e_API_1: "工作階段已結束，請重新登入。",
  e_API_2: "伺服器不接受此要求。請檢查欄位（代號、日期、必填值）後再試。",
  e_API_3: "找不到資料：可能已被他人刪除或更名。請重新整理清單。",
  e_API_4: "此代號或名稱已被使用，請改用其他的。",
  e_API_5: "其他人正在修改同一筆資料，請稍候再儲存。",
  e_API_6: "伺服器無法建立公司資料夾，請管理員檢查磁碟。",
  e_API_7: "您沒有執行此動作的權限，請洽管理員。",
  e_API_10000: "缺少必要的值：{0}。",
  e_API_10002: "日期無效，請使用實際存在的日期。",
  e_ZEP_10000: "缺少匯率（{0}）。請輸入該幣別與日期的匯率後再試。",
  e_ZEP_10001: "借貸不平衡。差額為零才能儲存。",
  e_ZEP_10002: "日期無效：關帳日只能往後移。",
  e_ZEP_10003: "此日期在關帳日當日或之前。請改用較晚的日期，或請管理員移動關帳日。",
  e_ZEP_10004: "傳票號碼已用盡，請改用其他日記簿。",
  e_NET_0: "無法連線到伺服器。請檢查網路後再試。",
  e_HTTP: "伺服器回覆錯誤（{0}）。請再試一次；若持續發生請通知管理員。",
  e_other: "伺服器發生問題（{0}）。請通知管理員；記錄中有詳細資訊。",
};

export const LANGUAGES: [string, string][] = [["en", "English"], ["zh-Hant", "繁體中文"]];
let current = "en";

export function setLanguage(lang: string) {
  current = lang === "zh-Hant" || lang.toLowerCase().startsWith("zh") ? "zh-Hant" : "en";
  document.documentElement.lang = current;
}
export function language() { return current; }

export function t(key: Key, ...args: (string | number)[]): string {
  const text = (current === "zh-Hant" && zh[key]) || en[key];
  return text.replace(/\{(\d)\}/g, (_, i) => String(args[Number(i)] ?? ""));
}

// An error in a bookkeeper's words, with the server's own text beside it.
export function explain(e: unknown): string {
  if (!(e instanceof ApiError)) return t("e_other", String(e));
  const key = `e_${e.subSystem}_${e.subCode}` as Key;
  if (key in en) return `${t(key, e.description)} (${t("serverSaid", e.description)})`;
  if (e.subSystem === "HTTP") return t("e_HTTP", `${e.subCode} ${e.description}`);
  return t("e_other", `${e.subSystem}/${e.subCode} ${e.description}`);
}
