-- The message relay's database: queues, their subscriptions and their messages.
-- The store runs this once, statement by statement inside one transaction, when the database
-- holds no table yet. No BEGIN, COMMIT, VACUUM or PRAGMA of its own.
--
-- Every string column has TEXT affinity: a text such as "12" or "1.5" must stay a text.
-- Unqualified names the store's statements use (internal_id, last_msgid_ack, last_poll,
-- auto_unsubscribe_timeout) belong to one table each.

CREATE TABLE queue (
  id TEXT NOT NULL PRIMARY KEY,
  cid TEXT,
  msgFlag INTEGER,
  msgTimeOut INTEGER,
  ack_qid TEXT,
  nack_qid TEXT,
  subs_qid TEXT,
  auto_unsubscribe_timeout INTEGER,
  owner_tk TEXT,
  publisher_tk TEXT,
  subscriber_tk TEXT,
  persistent INTEGER NOT NULL DEFAULT 0,
  unsubscribeMsg TEXT,
  -- subscription rows of the queue, kept by the triggers below
  clients_subscribed INTEGER NOT NULL DEFAULT 0,
  -- when the queue was made (seconds since 1970): an unused queue is kept for a while
  created_ts INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE subscription (
  cid TEXT NOT NULL,
  qid TEXT NOT NULL,
  last_poll INTEGER,
  -- the highest internal_id the client acknowledged in the queue; 0 is before every message,
  -- so a new subscriber reads the queue's backlog
  last_msgid_ack INTEGER NOT NULL DEFAULT 0,
  -- the newest internal_id when the client subscribed: later messages wait for its
  -- acknowledgement (remaining_clients)
  joined_msgid INTEGER NOT NULL DEFAULT 0,
  -- messages of other senders above last_msgid_ack: the client's unread count in this queue
  pending INTEGER NOT NULL DEFAULT 0,
  UNIQUE (cid, qid)
);
CREATE INDEX subscription_by_queue ON subscription (qid);

CREATE TABLE message (
  -- AUTOINCREMENT: an id is never handed out twice, so a new message can never fall below a
  -- subscriber's last_msgid_ack after the newest message was removed
  internal_id INTEGER PRIMARY KEY AUTOINCREMENT,
  _type INTEGER NOT NULL DEFAULT 0,
  id TEXT NOT NULL UNIQUE,
  cid TEXT NOT NULL,
  qid TEXT NOT NULL,
  _flags INTEGER,
  exp_ts INTEGER,
  _text TEXT,
  ts INTEGER,
  -- subscribers (other than the sender) present when the message came that have not
  -- acknowledged it yet; 0 once its negative acknowledgement is stored
  remaining_clients INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX message_by_queue ON message (qid, internal_id);
-- The messages the negative-acknowledgement run looks at, in its order.
CREATE INDEX message_watched ON message (id) WHERE (_flags & 2) AND (remaining_clients > 0);

-- A subscriber counts in its queue, and starts with the queue's backlog to read.
CREATE TRIGGER subscription_added AFTER INSERT ON subscription
BEGIN
  UPDATE queue SET clients_subscribed = clients_subscribed + 1 WHERE id = NEW.qid;
  UPDATE subscription SET
    joined_msgid = (SELECT coalesce(max(internal_id), 0) FROM message),
    pending = (SELECT count(*) FROM message
               WHERE qid = NEW.qid AND internal_id > NEW.last_msgid_ack AND cid != NEW.cid)
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER subscription_removed AFTER DELETE ON subscription
BEGIN
  UPDATE queue SET clients_subscribed = clients_subscribed - 1 WHERE id = OLD.qid;
END;

-- A new message waits for every other subscriber of its queue.
CREATE TRIGGER message_added AFTER INSERT ON message
BEGIN
  UPDATE message SET remaining_clients =
    (SELECT count(*) FROM subscription WHERE qid = NEW.qid AND cid != NEW.cid)
  WHERE internal_id = NEW.internal_id;
  UPDATE subscription SET pending = pending + 1
  WHERE qid = NEW.qid AND cid != NEW.cid AND last_msgid_ack < NEW.internal_id;
END;

-- A stored negative acknowledgement ("<id>_n", sent by the message's queue) ends the watch of
-- the message, so it is negatively acknowledged once, also after the NACK itself is removed.
-- Ids are cut as bytes, whatever their encoding.
CREATE TRIGGER nack_added AFTER INSERT ON message
WHEN NEW._type = 2 AND CAST(substr(CAST(NEW.id AS BLOB), -2) AS TEXT) = '_n'
BEGIN
  UPDATE message SET remaining_clients = 0
  WHERE id = CAST(substr(CAST(NEW.id AS BLOB), 1, length(CAST(NEW.id AS BLOB)) - 2) AS TEXT)
    AND qid = NEW.cid;
END;

CREATE TRIGGER message_removed AFTER DELETE ON message
BEGIN
  UPDATE subscription SET pending = pending - 1
  WHERE qid = OLD.qid AND cid != OLD.cid AND last_msgid_ack < OLD.internal_id;
END;

-- An acknowledgement moves the subscriber's high-water mark. The message that waited only for
-- this subscriber, and asked for an acknowledgement (flag 1), gets one receipt "<id>_a" in the
-- queue's acknowledgement queue, sent by the queue. OR IGNORE: an id taken already (a message
-- a client posted under that id) costs the receipt, never the acknowledgement.
CREATE TRIGGER subscription_acknowledged AFTER UPDATE OF last_msgid_ack ON subscription
WHEN NEW.last_msgid_ack > OLD.last_msgid_ack
BEGIN
  INSERT OR IGNORE INTO message (_type, id, cid, qid, _flags, exp_ts, _text, ts)
    SELECT 1, m.id || '_a', m.qid, q.ack_qid, 0, NULL, NULL, CAST(strftime('%s', 'now') AS INTEGER)
    FROM message m
    JOIN queue q ON q.id = m.qid
    JOIN queue aq ON aq.id = q.ack_qid
    WHERE m.qid = NEW.qid
      AND m.internal_id > max(OLD.last_msgid_ack, NEW.joined_msgid)
      AND m.internal_id <= NEW.last_msgid_ack
      AND m.cid != NEW.cid
      AND m._type = 0
      AND (m._flags & 1)
      AND m.remaining_clients = 1
    ORDER BY m.internal_id;
  UPDATE message SET remaining_clients = remaining_clients - 1
  WHERE qid = NEW.qid
    AND internal_id > max(OLD.last_msgid_ack, NEW.joined_msgid)
    AND internal_id <= NEW.last_msgid_ack
    AND cid != NEW.cid
    AND remaining_clients > 0;
  UPDATE subscription SET pending = pending -
    (SELECT count(*) FROM message
     WHERE qid = NEW.qid AND internal_id > OLD.last_msgid_ack AND internal_id <= NEW.last_msgid_ack
       AND cid != NEW.cid)
  WHERE rowid = NEW.rowid;
END;

-- The store never moves a mark back; should anything else do it, the count is made again.
CREATE TRIGGER subscription_rewound AFTER UPDATE OF last_msgid_ack ON subscription
WHEN NEW.last_msgid_ack < OLD.last_msgid_ack
BEGIN
  UPDATE subscription SET pending =
    (SELECT count(*) FROM message
     WHERE qid = NEW.qid AND internal_id > NEW.last_msgid_ack AND cid != NEW.cid)
  WHERE rowid = NEW.rowid;
END;

-- A deleted queue takes its subscriptions and messages with it: a queue made again under the
-- same id starts empty.
CREATE TRIGGER queue_removed AFTER DELETE ON queue
BEGIN
  DELETE FROM subscription WHERE qid = OLD.id;
  DELETE FROM message WHERE qid = OLD.id;
END;
