/**
 * zarvick: one local SQLite store of the sessions that AI coding assistants leave on this machine.
 *
 * Every function that touches the store or the file system returns a promise and works off the JavaScript thread.
 *
 * - An options object is read property by property, by the names given here, and nothing else of it is looked at: a
 *   property of another name is ignored, and so is an options argument that is no object. A misspelled
 *   `sync({ dbpath: 'my.db' })`, like `sync('my.db')`, syncs the default store.
 * - An argument or a property of the wrong type (`null` in an options object included) is **thrown** at once. The
 *   error's `code` names the failed conversion (`StringExpected`, `NumberExpected`, …) and its message ends in the
 *   option's name: `… on SearchOptions.limit`. A whole number loses its fraction, and NaN or an infinity reads as 0.
 * - Every other failure **rejects** with an error whose `code` is `GenericFailure` and whose message is
 *   `TOVANIHISTORY_NATIVE::<ErrorCode>::<detail>`.
 * - An optional property may be left out or be `undefined`: both mean absent.
 * - Reading a store that does not exist gives an empty answer and creates nothing. Reading an older store migrates it.
 * - Times are milliseconds since the Unix epoch. An absent value is a missing property, not `null`.
 * - A page has a `nextCursor` while more follows: pass it back as `after`.
 */

// ---------------------------------------------------------------------------------------------------------------------
// Shared types
// ---------------------------------------------------------------------------------------------------------------------

/** The assistants whose sessions the store can hold. */
export type SourceId =
  | 'claude'
  | 'codex'
  | 'cursor'
  | 'grok'
  | 'opencode'
  | 'muse'
  | 'devin'
  | 'pi'
  | 'hermes'
  | 'omp'
  | 'antigravity'
  | 'copilot'
  | 'qwen-code'
  | 'kimi'
  | 'cline'
  | 'codebuddy'
  | 'cortex'
  | 'deepagents'
  | 'goose'
  | 'junie'
  | 'kilo'
  | 'mistral-vibe'
  | 'qoder'
  | 'vtcode'
  | 'grok-bot'
  | 'openclaw'
  | 'capy';

/** Where a session's evidence was read. */
export type Location = 'local' | 'remote';

/** Which sessions count, by their locations. `local` also takes sessions of no known location. */
export type Scope = Location | 'all';

/** The code in the message of a rejection. */
export type ErrorCode =
  | 'DATABASE_OPEN_FAILED'
  | 'DATABASE_STALE_SCHEMA'
  | 'DATABASE_QUERY_FAILED'
  | 'INVALID_ARGUMENT'
  | 'UNSUPPORTED_OPERATION'
  | 'SESSION_NOT_FOUND'
  | 'SESSION_SOURCE_UNAVAILABLE'
  | 'SESSION_SOURCE_MISMATCH'
  | 'HYDRATION_UNSUPPORTED'
  | 'HYDRATION_FAILED'
  | 'CONNECTOR_NOT_CONFIGURED'
  | 'AUTHENTICATION_EXPIRED'
  | 'EVIDENCE_PARTIAL'
  | 'CONNECTOR_FAILURE'
  | 'SOURCE_REVISION_CONFLICT'
  | 'DISCOVERY_FAILED'
  | 'SYNC_FAILED'
  | 'SYNC_LOCKED'
  | 'WATERMARK_AHEAD_OF_STORE'
  | 'CONSUMER_KINDS_MISMATCH'
  | 'INSUFFICIENT_SPACE'
  | 'CANCELLED'
  | 'WORKER_FAILED'
  | 'GIT_LINK_FAILED'
  | 'GIT_HOOK_FAILED'
  | 'SOURCE_INTAKE_FAILED'
  | 'HISTORY_EXPORT_FAILED';

export interface StoreOptions {
  /**
   * The database file. By default `$ZARVICK_DB`, else `zarvick/zarvick.db` under `$XDG_DATA_HOME`, else
   * `~/.local/share/zarvick/zarvick.db`. A `file:` URI names its file; one with parameters, or of another host, is
   * refused with `INVALID_ARGUMENT`. Any other path is used as it is. The empty path (also an empty `$ZARVICK_DB`) and
   * `:memory:` name SQLite's private temporary and in-memory databases, which go with their connection and which no
   * read finds: a read answers empty and creates nothing, `getSourceObservation` answers its nulls, a `changes` page
   * is empty at a position of epoch 0, `commit_changes` of that position rejects with `INVALID_ARGUMENT` ("position
   * must be a watermark a page of this store returned") and of a position from another store with
   * `WATERMARK_AHEAD_OF_STORE`, a sync of the empty path rejects with `SYNC_FAILED` and "database path has no file
   * name", and `migrateStore` migrates a database that is then gone.
   */
  dbPath?: string | undefined;
}

// ---------------------------------------------------------------------------------------------------------------------
// The store and the module
// ---------------------------------------------------------------------------------------------------------------------

/** Creates the store if it is missing and brings its schema up to date. */
export function migrateStore(dbPath?: string | null): Promise<void>;

export type StoreMigrationPhase = 'started' | 'finished' | 'failed';

/**
 * Reports the migrations of existing stores, whichever call runs them. The process has one listener: later calls
 * change nothing and return `false`. The listener does not keep the process alive. A listener that is no function is
 * thrown, with the code `FunctionExpected` and an empty message.
 */
export function onStoreMigration(listener: (phase: StoreMigrationPhase, dbPath: string | null) => void): boolean;

/** The build profile of the native module. */
export function nativeBuildProfile(): 'release';

/** The version of the contract between the native module and its JavaScript callers. */
export function nativeContractVersion(): number;

// ---------------------------------------------------------------------------------------------------------------------
// Sync, discovery and the session catalog
// ---------------------------------------------------------------------------------------------------------------------

/** Connectors to hosted services. This module has none of them: naming one only has it reported as left out. */
export type RemoteConnector = 'claude-web' | 'codex-cloud' | 'devin-cloud' | 'cursor-cloud' | 'cloud';

export interface SyncOptions extends StoreOptions {
  /**
   * Each at most once. Checked, but a sync always covers the built-in sources and no others. Another name rejects with
   * `INVALID_ARGUMENT` and "INVALID_ARGUMENT: invalid source connector '…'; install and select it through the source
   * registry", a repeated one with "INVALID_ARGUMENT: duplicate source connector '…'": the code stands twice in the
   * message.
   */
  sourceConnectors?: RemoteConnector[] | undefined;
  /** `all` syncs as `local` does; `remote` rejects with `UNSUPPORTED_OPERATION`. @default 'local' */
  scope?: Scope | undefined;
}

export interface SyncSummary {
  databasePath: string;
  /** `false` when another sync of this store was running, so that this one did nothing. */
  completed: boolean;
  scope: 'local' | 'all';
}

/**
 * Brings the store up to date with the assistants' files, creating it if need be. Only what has changed is read, and
 * reads keep answering meanwhile. A source that fails, such as one whose listing meets an entry that it cannot take,
 * keeps what the store holds of it; it is named on standard error and tried again by the next sync, and so is a sync
 * state that cannot be saved, as "zarvick: could not checkpoint sync state: …": the sync still completes. A
 * transcript that cannot be read is named there too, however quiet the sync, in its source's line, such as
 * "  [claude-sessions] could not open … (skipped)".
 * A lock or a store that cannot be opened rejects with `SYNC_FAILED` and the error as it is, such as "file is not a
 * database". So does a write that finds no room in the store, which ends the sync, whatever it had stored: "database or
 * disk is full" on a full disk, and "disk I/O error" where the system lets the store grow no more. So does a store
 * that SQLite finds malformed, with SQLite's own text, such as "database disk image is malformed", at every sync that
 * meets the damage. So does a call on a store renamed over the path, or whose files were put back, while what lies
 * beside it is another file's or cannot be told; docs/reliability.md lists those messages, and what to do about each.
 */
export function sync(options?: SyncOptions | null): Promise<SyncSummary>;

/** `sync` with every option at its default. */
export function syncLocal(): Promise<void>;

/** Where a project key comes from: a git remote, a parent session or the working directory. */
export type ProjectKeyMethod = 'remote' | 'inherited' | 'path';

/** One session as the catalog shows it. */
export interface CatalogSession {
  source: SourceId;
  sessionId: string;
  cwd?: string;
  gitBranch?: string;
  firstActivityMs?: number;
  lastActivityMs?: number;
  firstPrompt?: string;
  lastAssistantText?: string;
  title?: string;
  sessionKind?: string;
  agentName?: string;
  models: string[];
  originator?: string;
  agentVersion?: string;
  repoUrl?: string;
  initialCommit?: string;
  workspaceRoots: string[];
  /** The assistant's own file or database that holds the session. */
  rawPath?: string;
  /** Changes whenever the session's evidence does. */
  sourceStamp?: string;
  /** `shallow` until a sync or a hydration has read the whole session. */
  discoveryState: 'shallow' | 'full';
  projectKey?: string;
  projectKeyMethod?: ProjectKeyMethod;
  /** Where the session's evidence lives, `local` first. */
  locations: Location[];
  /** `false` when this very discovery read the session from its source. */
  fromCache: boolean;
}

export interface DiscoverOptions extends StoreOptions {
  /**
   * Each at most once, and refused as `SyncOptions.sourceConnectors` says. With the scope `all`, those that cover a
   * requested source appear in `diagnostics`.
   */
  sourceConnectors?: RemoteConnector[] | undefined;
  /** `remote` rejects with `UNSUPPORTED_OPERATION`. @default 'local' */
  scope?: Scope | undefined;
  /** Every source when absent or empty. */
  sources?: SourceId[] | undefined;
  /** The most sessions to list; the latest are taken first, and the others are not read. */
  limit?: number | undefined;
  /** Do not look for git repositories in Documents, Downloads and Desktop, which a desktop may guard with a prompt. */
  skipProtectedFolderIdentity?: boolean | undefined;
}

export interface DiscoveryProviderSummary {
  source: SourceId;
  candidates: number;
  discovered: number;
  skippedUnchanged: number;
  /** Whether the source's sessions could not be listed. */
  failed: boolean;
}

export interface ExemptSource {
  source: SourceId;
  reason: string;
}

/** A problem that did not stop the discovery. */
export interface DiscoveryFailure {
  source: SourceId | '*';
  /** Absent when the problem concerns the whole source. */
  locator?: string;
  error: string;
}

export interface DiscoveryCounters {
  candidatesEnumerated: number;
  shallowReads: number;
  skippedUnchanged: number;
  filesOpened: number;
  bytesRead: number;
  providerQueries: number;
  recordsInspected: number;
}

export interface DiscoveryReport {
  contractVersion: 7;
  scope: 'local' | 'all';
  locationsRun: Location[];
  /** New, changed and unchanged sessions alike, each once. */
  sessions: CatalogSession[];
  /** The sessions that were read and written. */
  discovered: number;
  skippedUnchanged: number;
  /** Ordered by source. */
  providers: DiscoveryProviderSummary[];
  exemptSources: ExemptSource[];
  diagnostics: DiscoveryFailure[];
  counters: DiscoveryCounters;
}

/**
 * Finds sessions and enters them in the catalog, reading only enough of each for its entry. It stores no events:
 * `hydrateSession` does that for one session, and `sync` for all.
 */
export function discoverSessions(options?: DiscoverOptions | null): Promise<DiscoveryReport>;

/** A position in the catalog. */
export interface CatalogCursor {
  /** Absent among the sessions that have no last activity. */
  lastActivityMs?: number;
  source: SourceId;
  sessionId: string;
}

export interface ListCatalogOptions extends StoreOptions {
  /** @default 'local' */
  scope?: Scope | undefined;
  /** Every source when absent or empty. */
  sources?: SourceId[] | undefined;
  /** 1 to 1000. @default 50 */
  limit?: number | undefined;
  /** Only sessions last active before this time. Ignored together with `after`. */
  beforeMs?: number | undefined;
  after?: CatalogCursor | undefined;
  /** Only sessions with exactly this project key. */
  projectKey?: string | undefined;
}

export interface CatalogPage {
  contractVersion: 7;
  scope: Scope;
  sessions: CatalogSession[];
  /** Present whenever the page is full, so the last page can be empty. */
  nextCursor?: CatalogCursor;
}

/**
 * The stored sessions, most recently active first; those without any activity come last. A subagent with a row of its
 * own, such as OpenCode's, Grok's or Cursor's, is listed as any other session, and is also one of the children of the
 * session that delegated to it (`getSessionChildrenPage`).
 */
export function listSessionCatalog(options?: ListCatalogOptions | null): Promise<CatalogSession[]>;

/** Like `listSessionCatalog`, with a cursor to the next page. */
export function listSessionCatalogPage(options?: ListCatalogOptions | null): Promise<CatalogPage>;

// ---------------------------------------------------------------------------------------------------------------------
// Prompt history and search
// ---------------------------------------------------------------------------------------------------------------------

export type MatchSource = 'history' | 'session_event';

/** A position in a newest-first listing. */
export interface NativeHistoryCursor {
  timestampMs: number;
  id: number;
  /** Set by `searchPage`, which merges two tables. */
  matchSource?: MatchSource;
}

export interface HistoryQueryOptions extends StoreOptions {
  /** @default 'local' */
  scope?: Scope | undefined;
  source?: SourceId | undefined;
  /** Only projects that contain this text, compared as SQL's `LIKE` does. */
  project?: string | undefined;
  /** Only sessions with this tag. Case and extra white space do not matter. */
  tag?: string | undefined;
  /** Only rows older than this time. */
  beforeMs?: number | undefined;
  /** Only rows at or after this time. */
  sinceMs?: number | undefined;
  /**
   * Only rows at or before this time. A `sinceMs` later than it is refused with `INVALID_ARGUMENT`:
   * "since_ms (10) must not be later than until_ms (5)".
   */
  untilMs?: number | undefined;
  after?: NativeHistoryCursor | undefined;
  /** 1 to 1000. @default 20 */
  limit?: number | undefined;
}

/** One prompt that the user typed. */
export interface HistoryEntry {
  id: number;
  source: SourceId;
  sessionId?: string;
  project?: string;
  prompt: string;
  timestampMs: number;
  /** Where the session's evidence lives, `local` first. */
  locations: Location[];
}

export interface HistoryPage {
  entries: HistoryEntry[];
  nextCursor?: NativeHistoryCursor;
}

/** The newest prompts, newest first. */
export function recent(options?: HistoryQueryOptions | null): Promise<HistoryEntry[]>;

/** Like `recent`, with a cursor to the next page. */
export function recentPage(options?: HistoryQueryOptions | null): Promise<HistoryPage>;

export interface SessionOptions extends StoreOptions {
  source?: SourceId | undefined;
  tag?: string | undefined;
}

/** Every prompt of one session, oldest first. */
export function getSession(sessionId: string, options?: SessionOptions | null): Promise<HistoryEntry[]>;

export interface StatsOptions extends StoreOptions {
  /** @default 'local' */
  scope?: Scope | undefined;
  tag?: string | undefined;
  /** Group `byProject` by each prompt's working directory instead of its session's project key. */
  byCwd?: boolean | undefined;
}

export interface StatsReport {
  scope: Scope;
  total: number;
  /** In the order of the source ids. */
  bySource: { source: SourceId; count: number }[];
  /** The ten largest projects, largest first. */
  byProject: { project: string; count: number }[];
  groupedBy: 'cwd' | 'project_key';
  firstTimestampMs?: number;
  lastTimestampMs?: number;
}

/** How many prompts the store holds, per source and per project, and over which time. */
export function stats(options?: StatsOptions | null): Promise<StatsReport>;

export interface SearchOptions extends HistoryQueryOptions {
  /**
   * Take the query as an FTS5 match expression, its words joined by single blanks. One that FTS5 refuses rejects with
   * `DATABASE_QUERY_FAILED`: "Invalid raw FTS5 MATCH expression. Quote literal terms (for example, "parity-check") or
   * remove --fts to use the default search."
   */
  rawFts?: boolean | undefined;
  /**
   * What is searched: the prompt history and all events (`all`), the history and the user's events (`user`), the
   * assistant's events (`assistant`) or the history alone (`prompt`).
   * @default 'all'
   */
  role?: 'all' | 'user' | 'assistant' | 'prompt' | undefined;
}

/** A prompt or an event that matches. For an event, `id` is the event's and `prompt` its text. */
export interface SearchMatch extends HistoryEntry {
  matchSource: MatchSource;
  role: EventRole;
  kind: EventKind | 'history';
}

export interface SearchPage {
  matches: SearchMatch[];
  nextCursor?: NativeHistoryCursor;
}

/**
 * Full-text search over prompts and events, newest first. A word is found in a row's text or in its `project`, and
 * with `rawFts` in an event's role too. The query is split at white space into words. When a word is
 * `AND`, `OR` or `NOT`, ends in `*`, or begins and ends with a double quote and has no dash before it, the whole query
 * is an FTS5 expression as written (`warm OR miss`, `format*`, `"price formatter" OR pricing`), and one that FTS5
 * refuses rejects with `DATABASE_QUERY_FAILED` and FTS5's text. Otherwise every word must occur, as written, and no
 * `-word` may; `-words` alone match nothing; a word that holds a NUL rejects with `DATABASE_QUERY_FAILED` and
 * "unterminated string", since FTS5 reads a quoted word only up to a NUL. An empty query matches everything. A query
 * of more than 8192 bytes or 256 words is refused with `INVALID_ARGUMENT`: "search text must be at most 8192 bytes
 * (got …)" or "… at most 256 words (got …)".
 */
export function search(query: string, options?: SearchOptions | null): Promise<SearchMatch[]>;

/** Like `search`, with a cursor to the next page. */
export function searchPage(query: string, options?: SearchOptions | null): Promise<SearchPage>;

// ---------------------------------------------------------------------------------------------------------------------
// One session's events, tool calls, file edits and user turns
// ---------------------------------------------------------------------------------------------------------------------

export type EventRole = 'user' | 'assistant' | 'tool_result';
export type EventKind = 'text' | 'thinking' | 'tool_use' | 'tool_result';

export interface EventCursor {
  tsMs: number;
  id: number;
}

/** A position among rows that may have no time. Those come last. */
export interface EvidenceCursor {
  tsMs?: number;
  id: number;
}

export interface PageOptions<Cursor> extends StoreOptions {
  /** 1 to 1000. @default 200 */
  limit?: number | undefined;
  after?: Cursor | undefined;
}

export interface EventsPageOptions extends PageOptions<EventCursor> {
  /** Without it, the events of every source that uses the session id. */
  source?: SourceId | undefined;
}
export type EvidencePageOptions = PageOptions<EvidenceCursor>;
export type UserTurnsPageOptions = PageOptions<EventCursor>;

/** One block of a message: a text, a thought, a tool use or its result. */
export interface SessionEventEntry {
  id: number;
  source: SourceId;
  sessionId: string;
  project?: string;
  projectKey?: string;
  cwd?: string;
  gitBranch?: string;
  messageId?: string;
  parentId?: string;
  tsMs: number;
  role: EventRole;
  kind: EventKind;
  text?: string;
  model?: string;
  /** The token usage as JSON text, in the assistant's own shape. `getSessionRequestsPage` normalises it. */
  tokenJson?: string;
  /** The inference provider, where the assistant records one. */
  provider?: string;
  /** The event's identity within its session. */
  eventUid: string;
  toolUseId?: string;
  payloadBytes?: number;
  payloadTruncated?: boolean;
  payloadHash?: string;
  callIndex?: number;
  eventIndex?: number;
  resultStatus?: string;
  eventSource?: string;
  errorSignal?: string;
  subagentSessionId?: string;
  agentId?: string;
  requestId?: string;
  stopReason?: string;
  agentVersion?: string;
  isSidechain?: boolean;
  isMeta?: boolean;
  turnId?: string;
  /** Why a user event is not a human prompt: a slash command, hook output, a reminder and the like. */
  controlKind?: string;
  /** The usage that this very record carried, where it differs from `tokenJson`. */
  recordTokenJson?: string;
}

export interface EventsPage {
  events: SessionEventEntry[];
  nextCursor?: EventCursor;
}

/** A session's events, oldest first. */
export function getSessionEventsPage(sessionId: string, options?: EventsPageOptions | null): Promise<EventsPage>;

export interface ToolCallEntry {
  id: number;
  source: SourceId;
  sessionId: string;
  messageId?: string;
  toolUseId: string;
  name: string;
  /** What the call acted on: a path, a command, a pattern. */
  target?: string;
  argsJson?: string;
  isError?: boolean;
  tsMs?: number;
}

export interface ToolCallsPage {
  contractVersion: 4;
  source: SourceId;
  sessionId: string;
  toolCalls: ToolCallEntry[];
  nextCursor?: EvidenceCursor;
}

/** A session's tool calls, oldest first. */
export function getSessionToolCallsPage(
  source: SourceId,
  sessionId: string,
  options?: EvidencePageOptions | null,
): Promise<ToolCallsPage>;

export interface FileEditEntry {
  id: number;
  source: SourceId;
  sessionId: string;
  messageId?: string;
  toolUseId: string;
  filePath: string;
  toolName: string;
  linesAdded?: number;
  linesRemoved?: number;
  structuredPatchJson?: string;
  userModified?: boolean;
  tsMs?: number;
  gitBranch?: string;
  cwd?: string;
}

export interface FileEditsPage {
  contractVersion: 4;
  source: SourceId;
  sessionId: string;
  fileEdits: FileEditEntry[];
  nextCursor?: EvidenceCursor;
}

/** A session's file edits, oldest first. */
export function getSessionFileEditsPage(
  source: SourceId,
  sessionId: string,
  options?: EvidencePageOptions | null,
): Promise<FileEditsPage>;

export interface UserTurnBlock {
  kind: 'text' | 'tool_result';
  toolUseId?: string;
  byteLen: number;
  /** Absent while the outcome of the tool is unknown. */
  isError?: boolean;
}

/** One thing handed to the assistant: a prompt, or the tool results of one message. */
export interface UserTurnEntry {
  id: number;
  source: SourceId;
  sessionId: string;
  messageId?: string;
  precedingMessageId?: string;
  followingMessageId?: string;
  tsMs: number;
  blocks: UserTurnBlock[];
}

export interface UserTurnsPage {
  contractVersion: 4;
  source: SourceId;
  sessionId: string;
  userTurns: UserTurnEntry[];
  nextCursor?: EventCursor;
}

/** The user turns of a session's main thread, oldest first. */
export function getSessionUserTurnsPage(
  source: SourceId,
  sessionId: string,
  options?: UserTurnsPageOptions | null,
): Promise<UserTurnsPage>;

// ---------------------------------------------------------------------------------------------------------------------
// Git
// ---------------------------------------------------------------------------------------------------------------------

/** Which session to link to which repository. The git functions take it as JSON text. */
export interface GitLinkOptions {
  /** Any directory inside the repository's working tree. */
  repo: string;
  /** A session that the store knows: sync or hydrate it first. */
  sessionId: string;
  /** Needed only when several sources know the session id. */
  source?: SourceId | null | undefined;
  /** The store. It has no default here. */
  dbPath: string;
  /** https://github.com/OWNER/REPO/pull/NUMBER */
  prUrl?: string | null | undefined;
}

/** What the JSON text that `installGitHooks` answers holds. */
export interface InstalledGitHook {
  hookPath: string;
  /** The one given, else git's `zarvick.pr-url` setting, else what `gh pr view` answers. */
  prUrl: string | null;
}

/**
 * Links the session to the commit at HEAD, in the store and in a git note under refs/notes/zarvick, and resolves with
 * the commit's hash. Linking again changes nothing. Rejects with GIT_LINK_FAILED.
 * @param options The JSON text of a {@link GitLinkOptions}.
 */
export function linkGitCommit(options: string): Promise<string>;

/**
 * Installs a post-commit hook that links every later commit to the session. A hook that was there keeps running first.
 * Rejects with GIT_HOOK_FAILED, also when other repositories or worktrees share the hooks directory.
 * @param options The JSON text of a {@link GitLinkOptions}.
 * @param runner The program that runs the hook's launcher, such as `process.execPath`.
 * @param moduleSpecifier The module from which the launcher imports a `linkGitCommit` that takes an object, such as
 *   `require.resolve('zarvick/git-hook')`.
 * @returns The JSON text of an {@link InstalledGitHook}.
 */
export function installGitHooks(options: string, runner: string, moduleSpecifier: string): Promise<string>;

// ---------------------------------------------------------------------------------------------------------------------
// Token usage
// ---------------------------------------------------------------------------------------------------------------------

/** How a source's usage records relate to its requests. */
export type UsageAccounting = 'per-request' | 'per-message' | 'cumulative-delta' | 'context-proxy';

/** A reason to distrust a usage figure, or why there is none. */
export type UsageWarning =
  | 'ambiguous-usage-copies'
  | 'unnormalizable-usage'
  | 'ambiguous-model'
  | 'ambiguous-provider'
  | 'unresolved-request-identity'
  | 'partial-cache-write-split'
  | 'partial-reported-cost'
  | 'count-not-representable';

export type UsageErrorCode =
  | 'USAGE_MALFORMED'
  | 'USAGE_NOT_AN_OBJECT'
  | 'USAGE_UNKNOWN_SOURCE'
  | 'USAGE_NON_INTEGER_COUNTER'
  | 'USAGE_COUNTER_REGRESSED'
  | 'USAGE_COUNTER_OVERFLOW'
  | 'USAGE_INVALID_COST'
  | 'USAGE_COUNT_NOT_REPRESENTABLE';

/** Token counts in one shape for all sources. The `has…` flags tell a reported 0 from a missing count. */
export interface UsageTotals {
  /** Input that was not read from the prompt cache. */
  inputTokens: number;
  outputTokens: number;
  reasoningTokens?: number;
  cacheReadTokens: number;
  cacheWriteTokens: number;
  cacheWrite5mTokens?: number;
  cacheWrite1hTokens?: number;
  /** The total that the provider reported; never computed. */
  providerTotalTokens?: number;
  reportedCostUsd?: number;
  accounting: UsageAccounting;
  hasInputTokens: boolean;
  hasOutputTokens: boolean;
  hasReasoningTokens: boolean;
  hasCacheReadTokens: boolean;
  hasCacheWriteTokens: boolean;
}

export type SessionUsageOptions = StoreOptions;

export interface SessionUsageSummary {
  contractVersion: 3;
  source: SourceId;
  sessionId: string;
  /** Absent when no request has usage or the total cannot be trusted: see `diagnostics` and `overflowed`. */
  usage?: UsageTotals;
  /** The requests that have usage. */
  requestCount: number;
  totalRequestCount: number;
  accounting: UsageAccounting[];
  models: string[];
  firstTsMs?: number;
  lastTsMs?: number;
  diagnostics: UsageWarning[];
  overflowed: boolean;
}

/** The tokens that a whole session used. A reply that was stored in several pieces counts once. */
export function getSessionUsage(
  source: SourceId,
  sessionId: string,
  options?: SessionUsageOptions | null,
): Promise<SessionUsageSummary>;

export type RequestCursor = EventCursor;
export type RequestPageOptions = PageOptions<RequestCursor>;

/** One call of the model. */
export interface RequestEntry {
  id: number;
  source: SourceId;
  sessionId: string;
  /** What groups the request's events: `requestKeySource`, a colon and an id. */
  requestKey: string;
  requestKeySource: 'request-id' | 'provider-message-id' | 'request-span' | 'record-id';
  messageIds: string[];
  model?: string;
  provider?: string;
  firstTsMs: number;
  lastTsMs: number;
  usage?: UsageTotals;
  usageError?: UsageErrorCode;
  toolUseIds: string[];
  hasThinking: boolean;
  eventCount: number;
  diagnostics: UsageWarning[];
}

export interface RequestsPage {
  contractVersion: 3;
  source: SourceId;
  sessionId: string;
  requests: RequestEntry[];
  nextCursor?: RequestCursor;
}

/** A session's model requests with their usage, oldest first. */
export function getSessionRequestsPage(
  source: SourceId,
  sessionId: string,
  options?: RequestPageOptions | null,
): Promise<RequestsPage>;

// ---------------------------------------------------------------------------------------------------------------------
// The change feed and the other store calls
// ---------------------------------------------------------------------------------------------------------------------

/** A record as JSON text carries it: every key is there, and an absent value is null. */
export type WithNulls<T> = T extends (infer Item)[]
  ? WithNulls<Item>[]
  : T extends object
    ? { [Key in keyof T]-?: WithNulls<NonNullable<T[Key]>> | (undefined extends T[Key] ? null : never) }
    : T;

/** Arguments that are JSON text refuse unknown and repeated keys, and take null for an absent value. */
export interface SessionCallArguments {
  dbPath?: string | null | undefined;
  source: SourceId;
  sessionId: string;
}

export interface SessionPageCallArguments<Cursor> extends SessionCallArguments {
  /** 1 to 1000; 200 by default. */
  limit?: number | null | undefined;
  /** The `nextCursor` of the previous page. */
  after?: Cursor | null | undefined;
}

/** A point in a session that is no turn: a compaction, a resume, a fork, a notice. */
export interface MarkerEntry {
  id: number;
  source: SourceId;
  sessionId: string;
  markerUid: string;
  tsMs: number | null;
  messageId: string | null;
  parentId: string | null;
  turnId: string | null;
  kind: string;
  subkind: string | null;
  text: string | null;
  payloadJson: string | null;
}

/** Oldest first; markers without a time come last. */
export interface MarkersPage {
  contractVersion: 4;
  source: SourceId;
  sessionId: string;
  markers: MarkerEntry[];
  nextCursor: WithNulls<EvidenceCursor> | null;
}

export interface SessionCapabilities {
  hydrationContractVersion: 3;
  relationshipContractVersion: 2;
  source: SourceId;
  evidenceKinds: EvidenceKind[];
  /** What a full hydration covers and this source cannot supply. */
  missingEvidenceKinds: EvidenceKind[];
  fullCoverage: boolean;
  relationships: RelationshipCapabilities;
}

export type ChangeKind =
  | 'session'
  | 'session_event'
  | 'tool_call'
  | 'file_edit'
  | 'session_marker'
  | 'relationship'
  | 'history'
  | 'presence'
  | 'commit_link'
  | 'source_observation'
  | 'observation_evidence';

/** A stored value. A blob is the array of its bytes. */
export type ColumnValue = string | number | number[] | null;

/** A position in the change feed of one store. */
export interface Watermark {
  /** Names the store, in hexadecimal. */
  epoch: string;
  revision: number;
}

export interface ChangesArguments {
  dbPath?: string | null | undefined;
  /** By default the consumer's cursor when `consumer` is given, else the start. */
  from?: 'start' | 'consumer' | Watermark | null | undefined;
  consumer?: string | null | undefined;
  /** Every kind by default. A consumer must name the same kinds for as long as it lives. */
  kinds?: ChangeKind[] | null | undefined;
  /**
   * Only this session's changes. Cannot be combined with `consumer`. The source is compared with each change's
   * `sourceName`: one that no change names, whether or not it is a source id, gives an empty page.
   */
  session?: { source: string; sessionId: string } | null | undefined;
  /** 1 to 10000; 1000 by default. */
  limit?: number | null | undefined;
}

export interface Change {
  kind: ChangeKind;
  /** Null when `sourceName`, the source as it is stored, is none that this version knows. */
  source: SourceId | null;
  sourceName: string;
  /** The owning session; empty for a prompt without one, and for every deleted prompt. */
  sessionId: string;
  recordKey: string;
  /** Identifies the record: its upserts and its deletion have the same key. */
  key: [ChangeKind, ...ColumnValue[]];
  revision: number;
  op: 'upsert' | 'delete';
  /** The row as it stands now; null for a deletion. */
  columns: Record<string, ColumnValue> | null;
}

export interface ChangePage {
  /** By ascending revision. A record that changed several times appears once. */
  changes: Change[];
  /** Where the next page starts: pass it as `from`, or commit it. */
  position: Watermark;
  head: Watermark;
  /** Whether the page reaches `head`. */
  done: boolean;
  consumer: string | null;
}

export interface CommitChangesArguments {
  dbPath?: string | null | undefined;
  consumer: string;
  kinds?: ChangeKind[] | null | undefined;
  position: Watermark;
}

export interface ConsumerCursor {
  consumer: string;
  /** Where the cursor stands now. It never moves back, so this may be beyond the committed position. */
  cursor: Watermark;
}

/** What the two JSON texts of each `sessionStoreCall` operation hold. */
export interface SessionStoreOperations {
  markers: { arguments: SessionPageCallArguments<{ tsMs?: number | null; id: number }>; answer: MarkersPage };
  requests: { arguments: SessionPageCallArguments<RequestCursor>; answer: WithNulls<RequestsPage> };
  usage_summary: { arguments: SessionCallArguments; answer: WithNulls<SessionUsageSummary> };
  user_turns: { arguments: SessionPageCallArguments<EventCursor>; answer: WithNulls<UserTurnsPage> };
  capabilities: { arguments: { source: SourceId }; answer: SessionCapabilities };
  /**
   * One page of what was written or deleted after a position. Reading moves no cursor. `WATERMARK_AHEAD_OF_STORE`
   * means that the store was reset or replaced: drop your copy and read from `'start'`.
   */
  changes: { arguments: ChangesArguments; answer: ChangePage };
  /** Stores a page's `position` as the consumer's cursor. Commit after the page has been applied. */
  commit_changes: { arguments: CommitChangesArguments; answer: ConsumerCursor };
}

/**
 * Runs one of the {@link SessionStoreOperations}, with JSON text in both directions. An older store is migrated; a
 * missing one reads as empty and is not created.
 *
 * @example
 * const call = async (operation, args) => JSON.parse(await sessionStoreCall(operation, JSON.stringify(args)));
 * const page = await call('changes', { consumer: 'mirror' });
 * await call('commit_changes', { consumer: 'mirror', position: page.position });
 */
export function sessionStoreCall(operation: keyof SessionStoreOperations, argumentsJson: string): Promise<string>;

// ---------------------------------------------------------------------------------------------------------------------
// Export snapshots
// ---------------------------------------------------------------------------------------------------------------------

export interface ExportedSession {
  source: string;
  session_id: string;
}

/** A row is exported when its kind is listed, its source or session is selected, and its session is not excluded. */
export interface ExportSelection {
  all_sources: boolean;
  sources: string[];
  sessions: ExportedSession[];
  kinds: ChangeKind[];
  /** Also leaves out the relationships that lead to these sessions. */
  excluded_sessions: ExportedSession[];
}

/** The bounds of one page. */
export interface ExportLimits {
  /** 1 to 10000. */
  max_batch_records: number;
  /** Of the page's JSON text: 512 to 16777216. A record that alone exceeds it fails the page. */
  max_batch_bytes: number;
  /** The rows that a page may look at, selected or not: 1 to 10000. */
  max_scan_records: number;
}

export interface ExportHandle {
  /** Reads the first page. */
  cursor: string;
  expires_at_ms: number;
  snapshot_id: string;
}

export interface ExportRecord {
  kind: ChangeKind;
  operation: 'upsert';
  origin_id: string;
  /** The row's columns. */
  payload: Record<string, ColumnValue>;
  /** Follows from the record's identity alone, so it is the same in every store. */
  record_id: string;
  revision: number;
  /** Names this state of the record in this store. */
  revision_id: string;
  schema_version: 2;
  session_id: string | null;
  source: string;
}

export interface ExportPage {
  /** Null on the last page. A page may be empty and still have a successor. */
  next_cursor: string | null;
  /** The epoch of the store's change feed. */
  origin_id: string;
  records: ExportRecord[];
  schema_version: 2;
}

/** What the two JSON texts of each `historyExport` operation hold. `now_ms` is the caller's clock. */
export interface ExportOperations {
  /** `ttl_ms` is at most 24 hours. */
  create_export: {
    request: {
      operation: 'create_export';
      selection: ExportSelection;
      limits: ExportLimits;
      ttl_ms: number;
      now_ms: number;
    };
    answer: ExportHandle;
  };
  /** The cursor of the latest page reads that page again, as it was answered, whatever became of the store since. */
  export_page: { request: { operation: 'export_page'; cursor: string; now_ms: number }; answer: ExportPage };
  close_export: { request: { operation: 'close_export'; snapshot_id: string }; answer: null };
  /** Closes up to `limit` (1 to 32) expired snapshots and answers how many. */
  expire_exports: { request: { operation: 'expire_exports'; now_ms: number; limit: number }; answer: number };
}

/**
 * Runs one of the {@link ExportOperations}, with JSON text in both directions. A snapshot sees the store as it was when
 * it was created, until it is closed or expires; once another file takes the place of the store, or it is deleted, its
 * next page fails, whether or not a call on the path came first, and so does every page but the latest one read again,
 * which answers as before. Its pages always come to an end: each goes on after the rows of the one before, and one that
 * would lead back among them, as after a copy written over the store in place, fails. A process can have 32 open; they
 * never keep it alive.
 * Only `create_export` uses `dbPath`.
 */
export function historyExport(requestJson: string, dbPath?: string | null): Promise<string>;

// ---------------------------------------------------------------------------------------------------------------------
// Relationships between sessions
// ---------------------------------------------------------------------------------------------------------------------

/** The last three are the continuity kinds: the child carries the parent's conversation on. */
export type RelationshipKind = 'delegated' | 'materialized_local' | 'continuation' | 'fork' | 'resume';

export interface RelationshipEdge {
  source: SourceId;
  parentSessionId: string;
  /** `null` when the evidence does not name the child. */
  childSessionId: string | null;
  relationship: RelationshipKind;
  identityStatus: 'observed' | 'unlinked';
  childAgentType?: string;
  childAgentName?: string;
  childModel?: string;
  spawnDepth?: number;
  evidenceKind: string;
  evidenceLocator?: string;
  evidenceRef?: string;
  childHasEvents: boolean;
  spawnedAtMs?: number;
  createdMs: number;
  /** The edge's identity under its parent. */
  relationshipUid: string;
  originSessionId?: string;
}

/** What a source's records can tell about child sessions. */
export interface RelationshipCapabilities {
  source: SourceId;
  stableChildIdentity: 'always' | 'sometimes' | 'never';
  recordsAgentType: boolean;
  recordsSpawnTime: boolean;
  recordsEvidenceLocator: boolean;
}

export interface RelationshipDiagnostic {
  code:
    | 'RELATIONSHIP_UNLINKED_CHILD'
    | 'RELATIONSHIP_CONTINUITY_UNRESOLVED'
    | 'RELATIONSHIP_CYCLE'
    | 'RELATIONSHIP_TREE_DEPTH_LIMIT'
    | 'RELATIONSHIP_TREE_TRUNCATED';
  message: string;
  relationshipUid?: string;
}

export interface RelationshipOptions extends StoreOptions {
  source: SourceId;
  sessionId: string;
}

export interface SessionRelationships {
  contractVersion: 2;
  source: SourceId;
  sessionId: string;
  asParent: RelationshipEdge[];
  asChild: RelationshipEdge[];
  /** Edges of the continuity kinds, in both directions. The two lists above leave them out. */
  continuity: RelationshipEdge[];
  capabilities: RelationshipCapabilities;
  diagnostics: RelationshipDiagnostic[];
}

/** Everything the store knows about one session's parents and children. */
export function getSessionRelationships(options: RelationshipOptions): Promise<SessionRelationships>;

export interface RelationshipCursor {
  spawnedAtMs?: number;
  relationshipUid: string;
}

export interface SessionChildrenPageOptions extends RelationshipOptions {
  /** 1 to 1000. @default 100 */
  limit?: number | undefined;
  after?: RelationshipCursor | undefined;
  /** Absent or empty: every kind but the continuity kinds. */
  relationshipKinds?: RelationshipKind[] | undefined;
}

export interface ChildrenPage {
  children: RelationshipEdge[];
  nextCursor?: RelationshipCursor;
}

/** A session's children in the order they were spawned; those of unknown time come last. */
export function getSessionChildrenPage(options: SessionChildrenPageOptions): Promise<ChildrenPage>;

export interface SessionTreeOptions extends RelationshipOptions {
  /** 1 to 64. @default 32 */
  maxDepth?: number | undefined;
  /** 1 to 10000. @default 1000 */
  maxNodes?: number | undefined;
  /** Absent or empty: every kind but the continuity kinds. */
  relationshipKinds?: RelationshipKind[] | undefined;
}

export interface SessionTreeNode {
  source: SourceId;
  sessionId: string;
  depth: number;
  parentSessionId?: string;
  /** The edge from the parent to this node. */
  relationship?: RelationshipEdge;
  childCount: number;
  hasEvents: boolean;
  /** A limit or a cycle left some of the node's children out. */
  truncated: boolean;
}

export interface SessionTree {
  contractVersion: 2;
  source: SourceId;
  rootSessionId: string;
  /** Depth first, the root first, each session once. */
  nodes: SessionTreeNode[];
  /** The edges that name no child to follow. */
  unlinked: RelationshipEdge[];
  capabilities: RelationshipCapabilities;
  diagnostics: RelationshipDiagnostic[];
  /** `maxDepth` or `maxNodes` cut the tree. */
  truncated: boolean;
  maxDepthReached: number;
}

/** A session with all its descendants. */
export function getSessionTree(options: SessionTreeOptions): Promise<SessionTree>;

// ---------------------------------------------------------------------------------------------------------------------
// Hydration
// ---------------------------------------------------------------------------------------------------------------------

/** What a source can supply about a session. The first five together make a full read. */
export type EvidenceKind =
  | 'history'
  | 'session_event'
  | 'tool_call'
  | 'file_edit'
  | 'relationship'
  | 'commit_link'
  | 'session_marker';

/** `hydrated` the first time; afterwards `updated`, or `unchanged` when the source is as it was. */
export type HydrationStatus = 'hydrated' | 'updated' | 'unchanged';

/** Whether all, some or none of the kinds of a full read were supplied. */
export type HydrationCapability = 'full' | 'partial' | 'shallow_only';

export interface HydrateSessionOptions extends StoreOptions {
  source: SourceId;
  sessionId: string;
  /** Also read the sessions that this one delegated to. Default `true`. */
  includeRelated?: boolean | undefined;
  /** Default `local`; `all` means the same, and `remote` rejects with `CONNECTOR_NOT_CONFIGURED`. */
  scope?: Scope | undefined;
  /** Names of remote connectors. They are checked as `SyncOptions.sourceConnectors` says, and have no effect. */
  sourceConnectors?: RemoteConnector[] | undefined;
}

export interface HydrationDiagnostic {
  code: string;
  message: string;
  durationMs?: number;
  sourceBytes?: number;
  recordsParsed?: number;
}

export interface HydrationResult {
  contractVersion: 3;
  source: SourceId;
  sessionId: string;
  status: HydrationStatus;
  capability: HydrationCapability;
  discoveryState: 'shallow' | 'full';
  presence: Location;
  /** The version of the source that was read, and the newest event of the session and its related sessions. */
  indexedThrough: { sourceStamp?: string; lastEventAtMs?: number };
  /** The stored rows of the session and its related sessions together. */
  evidence: { prompts: number; events: number; toolCalls: number; fileEdits: number; relatedSessions: number };
  bytesRead: number;
  coverage: EvidenceKind[];
  /** The sessions that this one delegated to, at any depth. */
  relatedSessionIds: string[];
  /** `HYDRATION_METRICS` first, then whatever was skipped, held back or left uncovered. */
  diagnostics: HydrationDiagnostic[];
}

/**
 * Reads one session in full from its assistant's files, in one transaction. `discoverSessions` or `sync` must have
 * seen it first, or the call rejects with `SESSION_NOT_FOUND`. A session whose files are gone rejects with
 * `SESSION_SOURCE_UNAVAILABLE`, and one whose files now hold another session with `SESSION_SOURCE_MISMATCH`.
 */
export function hydrateSession(options: HydrateSessionOptions): Promise<HydrationResult>;

// ---------------------------------------------------------------------------------------------------------------------
// Intake from outside connectors
//
// A connector reports the sessions it sees, reads an observation's revision, fetches that session, and hands in its
// evidence with the revision. Requests and answers are JSON text with snake-case keys; absent values are `null`.
// ---------------------------------------------------------------------------------------------------------------------

export interface IntakeStoreOptions {
  /** As `StoreOptions.dbPath`. */
  db_path?: string | null | undefined;
}

/** One instance of one connector. Neither name may be empty, padded, over 1024 bytes or hold a control character. */
export interface ConnectorKey {
  location: Location;
  connector_id: string;
  connector_instance: string;
}

export interface ObservationKey extends ConnectorKey {
  source: SourceId;
  /** Under the same rule as a connector's names. */
  session_id: string;
}

/** A session's catalog entry, as the connector saw it. */
export interface SuppliedObservation {
  source: SourceId;
  session_id: string;
  /** Where the connector finds the session. By default `raw_path`, else the session id. */
  raw_locator?: string | null | undefined;
  raw_path?: string | null | undefined;
  /** Changes whenever the session does. By default a digest of this entry. */
  source_stamp?: string | null | undefined;
  cwd?: string | null | undefined;
  git_branch?: string | null | undefined;
  first_activity_ms?: number | null | undefined;
  last_activity_ms?: number | null | undefined;
  first_prompt?: string | null | undefined;
  last_assistant_text?: string | null | undefined;
  title?: string | null | undefined;
  session_kind?: string | null | undefined;
  agent_name?: string | null | undefined;
  models?: string[] | undefined;
  originator?: string | null | undefined;
  agent_version?: string | null | undefined;
  repo_url?: string | null | undefined;
  initial_commit?: string | null | undefined;
  workspace_roots?: string[] | undefined;
  project_key?: string | null | undefined;
  project_key_method?: ProjectKeyMethod | null | undefined;
}

export interface ApplyObservationsRequest extends IntakeStoreOptions, ConnectorKey {
  /** At most 10,000, and each session once. */
  observations: SuppliedObservation[];
  /** Do not look for git repositories in the home's Documents, Downloads and Desktop. */
  skip_protected_folder_identity?: boolean | undefined;
}

export interface ObservationCounts {
  candidates: number;
  discovered: number;
  skipped_unchanged: number;
  failed: boolean;
}

export interface ApplyObservationsAnswer {
  contract_version: 7;
  scope: Location;
  locations_run: Location[];
  discovered: number;
  skipped_unchanged: number;
  providers: Partial<Record<SourceId, ObservationCounts>>;
  connectors: (ConnectorKey & { source: SourceId; summary: ObservationCounts })[];
  exempt_sources: { source: SourceId; reason: string }[];
  diagnostics: {
    connector_id: string | null;
    connector_instance: string | null;
    location: Location | null;
    source: SourceId;
    locator: string | null;
    error: string;
  }[];
  counters: Record<
    | 'candidates_enumerated'
    | 'shallow_reads'
    | 'skipped_unchanged'
    | 'files_opened'
    | 'bytes_read'
    | 'provider_queries'
    | 'records_inspected',
    number
  >;
}

/**
 * Records sessions in the catalog as if discovery had found them. One invalid entry refuses the whole batch.
 * @param request An {@link ApplyObservationsRequest} as JSON text.
 * @returns An {@link ApplyObservationsAnswer} as JSON text.
 */
export function applySourceObservations(request: string): Promise<string>;

export interface ObservationRequest extends IntakeStoreOptions, ObservationKey {}

export interface StoredObservation {
  key: ObservationKey;
  raw_locator: string | null;
  source_stamp: string | null;
  discovery_state: 'shallow' | 'full';
  access_state: 'available' | 'unavailable' | 'withdrawn';
  updated_ms: number;
  first_prompt: string | null;
  last_assistant_text: string | null;
}

/** The last hydration of an observation, or the last evidence applied to it. */
export interface ObservationCheckpoint {
  source_stamp: string | null;
  parser_version: number;
  last_event_at_ms: number | null;
  source_bytes: number;
  records_parsed: number;
  include_related: boolean;
  updated_ms: number;
  committed_offset: number;
  prefix_hash: string | null;
  dev_ino: string | null;
  parser_state_json: string | null;
}

export interface ObservationLookup {
  observation: StoredObservation | null;
  checkpoint: ObservationCheckpoint | null;
  /** Moves with every change to the observation, its checkpoint or its evidence. */
  revision: string | null;
}

/**
 * Reads one observation. Every member is `null` when the store, or the observation, does not exist.
 * @param request An {@link ObservationRequest} as JSON text.
 * @returns An {@link ObservationLookup} as JSON text.
 */
export function getSourceObservation(request: string): Promise<string>;

/** One row of the table of its kind. */
export interface EvidenceRecord {
  kind: EvidenceKind;
  /** The row's columns by name. They must name the request's source and session. */
  payload: Record<string, string | number | boolean | null>;
  /** The connector's own names for the record. They are kept with the evidence, not in the row. */
  record_id?: string | null | undefined;
  revision_id?: string | null | undefined;
}

export interface ApplyEvidenceRequest extends ObservationRequest {
  /** The observation's `revision` from before the session was read. */
  expected_revision: string;
  source_stamp: string;
  source_bytes: number;
  /** The kinds of which `records` holds every record. Earlier evidence of other kinds stays. */
  covered_kinds: EvidenceKind[];
  records: EvidenceRecord[];
  /** `false` ignores relationship records, and counts the session alone. Default `true`. */
  include_related?: boolean | null | undefined;
}

/** A {@link HydrationResult}, but `last_event_at_ms` is that of the session alone. */
export interface ApplyEvidenceAnswer {
  contract_version: 3;
  source: SourceId;
  session_id: string;
  status: HydrationStatus;
  capability: HydrationCapability;
  discovery_state: 'shallow' | 'full';
  presence: Location;
  indexed_through: { source_stamp: string | null; last_event_at_ms: number | null };
  evidence: { prompts: number; events: number; tool_calls: number; file_edits: number; related_sessions: number };
  bytes_read: number;
  coverage: EvidenceKind[];
  related_session_ids: string[];
  diagnostics: {
    code: string;
    message: string;
    duration_ms: number | null;
    source_bytes: number | null;
    records_parsed: number | null;
  }[];
}

/**
 * Replaces an observation's evidence, whole or not at all. The rows that the evidence created follow it; rows that
 * anything else wrote or has changed since are never touched. Rejects with `SOURCE_REVISION_CONFLICT` when the
 * observation has moved past `expected_revision`: read it again and retry.
 * @param request An {@link ApplyEvidenceRequest} as JSON text.
 * @returns An {@link ApplyEvidenceAnswer} as JSON text.
 */
export function applySourceEvidence(request: string): Promise<string>;
